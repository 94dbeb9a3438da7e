#pragma once

#include "Tesmora/presentation/ThumbnailButton.h"
#include "Tesmora/queue/QueueRowDisplay.h"

#include <QAbstractButton>
#include <QImage>
#include <QUuid>
#include <QWidget>

class AppSettings;
class ExplanationWhyButton;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class RowButton;
class TesmoraManager;

// One row of the queue list, bound to one item at a time: the list keeps a few of these and
// rebinds them as the user scrolls. The row calls the engine for what concerns its item alone
// (switches, restore, hint, reprocess, remove, dropping the cached result); what the list or
// the screen must do is asked through signals carrying the bound item's id.
class QueueRowView : public QWidget {
    Q_OBJECT

public:
    // What the row shows beside the item, held by the list.
    struct State {
        bool selected = false;
        bool isCached = false;
        bool engineBusy = false;
        QImage thumbnail;
    };

    QueueRowView(TesmoraManager &manager, AppSettings &settings, QWidget *parent = nullptr);

    void bind(const ImageItem &item, const QueueRowDisplay::Settings &settings, const State &state);
    void setThumbnail(const QImage &image);
    QUuid itemId() const { return m_id; }

    // The error text takes at most this many lines; the whole text is its tooltip.
    static constexpr int kMaxErrorLines = 3;
    // The lines an error takes in a row `rowWidth` wide, and the height they add to the row.
    static int errorLines(const QString &error, int rowWidth);
    static int errorHeight(int lines);

    // For tests and the list.
    QCheckBox *selectionBox() const { return m_select; }
    ThumbnailButton *thumbnailButton() const { return m_thumbnail; }
    RowButton *fileNameLabel() const { return m_fileName; }
    RowButton *statusBadge() const { return m_status; }
    QLabel *durationLabel() const { return m_duration; }
    QWidget *dateLine() const { return m_dateLine; }
    RowButton *saveDateSwitch() const { return m_saveDate; }
    RowButton *restoreDateButton() const { return m_restoreDate; }
    RowButton *dateButton() const { return m_dateButton; }
    ExplanationWhyButton *dateWhyButton() const { return m_dateWhy; }
    RowButton *inheritedBadge() const { return m_inherited; }
    RowButton *dateCertaintyBadge() const { return m_dateCertainty; }
    QWidget *locationLine() const { return m_locationLine; }
    RowButton *saveLocationSwitch() const { return m_saveLocation; }
    RowButton *restoreLocationButton() const { return m_restoreLocation; }
    RowButton *placeButton() const { return m_place; }
    QLabel *placeText() const { return m_placeText; }
    ExplanationWhyButton *locationWhyButton() const { return m_locationWhy; }
    RowButton *locationCertaintyBadge() const { return m_locationCertainty; }
    QLineEdit *hintField() const { return m_hint; }
    RowButton *reprocessButton() const { return m_reprocess; }
    QLabel *errorLabel() const { return m_error; }
    // The coordinate lines shown: label and the button with the position.
    int coordinateLineCount() const;
    RowButton *coordinateLabel(int line) const;
    RowButton *coordinateButton(int line) const;
    QWidget *actionBar() const { return m_actions; }
    RowButton *revealButton() const { return m_reveal; }
    RowButton *editButton() const { return m_edit; }
    RowButton *mapButton() const { return m_map; }
    RowButton *clearCacheButton() const { return m_clearCache; }
    RowButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void selectionToggled(const QUuid &id, bool selected);
    void previewRequested(const QUuid &id, QWidget *anchor);
    void editMetadataRequested(const QUuid &id, QWidget *anchor);
    void editLocationRequested(const QUuid &id);
    void revealRequested(const QUuid &id);
    void cacheCleared(const QUuid &id);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildLeftBlock();
    QWidget *buildMiddleColumn();
    QWidget *buildRightColumn();
    QWidget *buildDateLine();
    QWidget *buildLocationLine();
    QWidget *buildHintLine();
    void bindHalf(const QueueRowDisplay::Half &half, RowButton *toggle, RowButton *restore);
    void showContextMenu(QWidget *source, const QString &action, const QString &text);

    TesmoraManager &m_manager;
    AppSettings &m_settings;
    QUuid m_id;
    QueueRowDisplay m_display;

    QCheckBox *m_select = nullptr;
    ThumbnailButton *m_thumbnail = nullptr;
    RowButton *m_fileName = nullptr;
    RowButton *m_status = nullptr;
    QLabel *m_duration = nullptr;
    QWidget *m_dateLine = nullptr;
    RowButton *m_saveDate = nullptr;
    RowButton *m_restoreDate = nullptr;
    RowButton *m_dateButton = nullptr;
    ExplanationWhyButton *m_dateWhy = nullptr;
    RowButton *m_inherited = nullptr;
    RowButton *m_dateCertainty = nullptr;
    QWidget *m_locationLine = nullptr;
    RowButton *m_saveLocation = nullptr;
    RowButton *m_restoreLocation = nullptr;
    RowButton *m_place = nullptr;
    QLabel *m_placeText = nullptr;
    ExplanationWhyButton *m_locationWhy = nullptr;
    RowButton *m_locationCertainty = nullptr;
    QLineEdit *m_hint = nullptr;
    RowButton *m_reprocess = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_coordinateLines[2] = {};
    RowButton *m_coordinateLabels[2] = {};
    RowButton *m_coordinateButtons[2] = {};
    QWidget *m_actions = nullptr;
    RowButton *m_reveal = nullptr;
    RowButton *m_edit = nullptr;
    RowButton *m_map = nullptr;
    RowButton *m_clearCache = nullptr;
    RowButton *m_remove = nullptr;
};
