#pragma once

#include "Tesmora/model/AppSettings.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>

#include <functional>

// Binds a control to one setting: the control shows the value and follows the setting's change
// signal with its own signals blocked, so a control set from code (a rebuilt screen, a change
// made elsewhere) never stores a value or calls `userChanged`; only the user's own edits do.
// The binding lives as long as the control.
class SettingsBinding {
public:
    using BoolGetter = bool (AppSettings::*)() const;
    using BoolSetter = void (AppSettings::*)(bool);
    using IntGetter = int (AppSettings::*)() const;
    using IntSetter = void (AppSettings::*)(int);
    using TextGetter = const QString &(AppSettings::*)() const;
    using TextSetter = void (AppSettings::*)(const QString &);
    using Signal = void (AppSettings::*)();

    // A check box or switch: stored on each click by the user.
    static void checkable(QAbstractButton *button, AppSettings &settings, BoolGetter get, BoolSetter set,
        Signal changed, std::function<void(bool)> userChanged = {})
    {
        button->setCheckable(true);
        const auto show = [button, &settings, get] {
            const QSignalBlocker blocker(button);
            button->setChecked((settings.*get)());
        };
        show();
        QObject::connect(&settings, changed, button, show);
        QObject::connect(button, &QAbstractButton::clicked, button, [&settings, set, userChanged](bool checked) {
            (settings.*set)(checked);
            if (userChanged)
                userChanged(checked);
        });
    }

    // A slider whose value is stored in multiples of `step` as the user moves it.
    static void slider(QAbstractSlider *slider, AppSettings &settings, IntGetter get, IntSetter set, Signal changed,
        int step = 1, std::function<void(int)> userChanged = {})
    {
        slider->setSingleStep(step);
        slider->setPageStep(step);
        const auto show = [slider, &settings, get] {
            const QSignalBlocker blocker(slider);
            slider->setValue((settings.*get)());
        };
        show();
        QObject::connect(&settings, changed, slider, show);
        QObject::connect(slider, &QAbstractSlider::valueChanged, slider,
            [slider, &settings, get, set, step, userChanged](int value) {
                const int snapped = step > 1 ? (value + step / 2) / step * step : value;
                if (snapped != value) {
                    const QSignalBlocker blocker(slider);
                    slider->setValue(snapped);
                }
                if (snapped == (settings.*get)())
                    return;
                (settings.*set)(snapped);
                if (userChanged)
                    userChanged(snapped);
            });
    }

    // A combo box whose items are `values` in order (their texts set by the caller).
    template <typename Enum>
    static void comboBox(QComboBox *box, AppSettings &settings, Enum (AppSettings::*get)() const,
        void (AppSettings::*set)(Enum), Signal changed, QList<Enum> values, std::function<void(Enum)> userChanged = {})
    {
        const auto show = [box, &settings, get, values] {
            const QSignalBlocker blocker(box);
            box->setCurrentIndex(int(values.indexOf((settings.*get)())));
        };
        show();
        QObject::connect(&settings, changed, box, show);
        QObject::connect(box, &QComboBox::activated, box, [&settings, set, values, userChanged](int index) {
            if (index < 0 || index >= values.size())
                return;
            (settings.*set)(values[index]);
            if (userChanged)
                userChanged(values[index]);
        });
    }

    // A text field stored on every edit by the user, as it is typed.
    static void textField(QLineEdit *edit, AppSettings &settings, TextGetter get, TextSetter set, Signal changed,
        std::function<void(const QString &)> userChanged = {})
    {
        const auto show = [edit, &settings, get] {
            // Its own edit comes back as the same text: the cursor and the undo steps stay.
            if (edit->text() == (settings.*get)())
                return;
            const QSignalBlocker blocker(edit);
            edit->setText((settings.*get)());
        };
        show();
        QObject::connect(&settings, changed, edit, show);
        QObject::connect(edit, &QLineEdit::textEdited, edit, [&settings, get, set, userChanged](const QString &text) {
            if (text == (settings.*get)())
                return;
            (settings.*set)(text);
            if (userChanged)
                userChanged(text);
        });
    }

    // A text field, stored when the user finishes editing (Return or leaving the field), not on
    // every keystroke, for a setting whose storing waits on another service. Hiding the field
    // (the window closing, another screen shown) counts as leaving it: on X11 the window learns
    // it lost the focus only after a delay, by when the last window's close has ended the
    // program. A change from elsewhere shows unless the user is typing in it.
    static void lineEdit(QLineEdit *edit, AppSettings &settings, TextGetter get, TextSetter set, Signal changed,
        std::function<void(const QString &)> userChanged = {})
    {
        const auto show = [edit, &settings, get] {
            if (edit->hasFocus() && edit->isModified())
                return;
            const QSignalBlocker blocker(edit);
            edit->setText((settings.*get)());
            edit->setModified(false);
        };
        show();
        QObject::connect(&settings, changed, edit, show);
        const auto commit = [edit, &settings, get, set, userChanged] {
            if (!edit->isModified())
                return;
            edit->setModified(false);
            const QString text = edit->text();
            if (text == (settings.*get)())
                return;
            (settings.*set)(text);
            if (userChanged)
                userChanged(text);
        };
        QObject::connect(edit, &QLineEdit::editingFinished, edit, commit);
        new HideWatcher(edit, commit);
    }

private:
    // Calls `hidden` whenever the widget it belongs to is hidden, itself or with its window.
    class HideWatcher : public QObject {
    public:
        HideWatcher(QWidget *widget, std::function<void()> hidden)
            : QObject(widget)
            , m_hidden(std::move(hidden))
        {
            widget->installEventFilter(this);
        }

        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Hide)
                m_hidden();
            return QObject::eventFilter(watched, event);
        }

    private:
        std::function<void()> m_hidden;
    };
};
