/*
 * Builds the form shared by the edit and new-place panels, whose differences come in through a set
 * of labels and two switches. Typing is passed on as one signal, while texts set by code are not,
 * so whoever fills the fields must refresh what depends on them. Nothing here checks or stores the
 * input; the owner reads the fields and connects the buttons through the accessors.
 */
#include "Tesmora/mapeditors/FavouritePlacePanel.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A caption over a field.
QWidget *labelled(const QString &caption, QLineEdit *field)
{
    // Created without a parent; it gets one when the caller's layout takes it in, and owns the
    // caption and field from then on.
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(Widgets::label(caption, Typography::font(Typography::kCaption), Color::secondary()));
    column->addWidget(field);
    return holder;
}

QLineEdit *field(const QString &placeholder, const char *name)
{
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

FavouritePlacePanel::Labels FavouritePlacePanel::editLabels()
{
    // The order is title, leading text, leading red, trailing text, busy row. Deleting is
    // therefore the red button, and there is no name look-up to show.
    return { QStringLiteral("Edit Favourite Place"), QStringLiteral("Delete"), true, QStringLiteral("Save"), false };
}

FavouritePlacePanel::Labels FavouritePlacePanel::newPlaceLabels()
{
    // Cancel stays plain, and the busy row is there because a new pin's name is looked up.
    return { QStringLiteral("New Favourite Place"), QStringLiteral("Cancel"), false, QStringLiteral("Add Place"),
        true };
}

FavouritePlacePanel::FavouritePlacePanel(const Labels &labels, QWidget *parent)
    : GlassCard(parent)
{
    // The frame is set on the card itself; everything below goes into a separate content widget
    // that is handed to the card at the end.
    setCornerRadius(12);
    setShadowRadius(10);
    setBorderColor(Color::withOpacity(Color::white(), 0.12));
    // Darker than the design's tint: without a blur behind it, pins and labels would read through.
    setBackgroundColor(QColor(0, 0, 0, int(0.6 * 255)));
    setFixedWidth(panelWidth);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    QLabel *title = Widgets::label(labels.title, Typography::font(Typography::kHeadline, QFont::Bold), Color::white());
    title->setObjectName(QStringLiteral("panelTitle"));
    header->addWidget(title);
    header->addStretch(1);
    m_close = Widgets::symbolButton(QStringLiteral("xmark.circle.fill"), Color::secondary(), 16);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setToolTip(QStringLiteral("Close"));
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(Widgets::divider(0.1));

    // Without the row the pointer stays null, so code that handles both panels must test it before
    // use.
    if (labels.busyRow) {
        m_busy = new QWidget;
        auto *busy = new QHBoxLayout(m_busy);
        busy->setContentsMargins(0, 8, 0, 8);
        busy->setSpacing(8);
        auto *spinner = new QProgressBar;
        // Equal minimum and maximum make the bar show endless movement, as the length of a look-up
        // is unknown.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(32, 6);
        busy->addWidget(spinner);
        busy->addWidget(Widgets::label(
            QStringLiteral("Reverse geocoding..."), Typography::font(Typography::kCaption), Color::secondary()));
        busy->addStretch(1);
        // Hidden until the owner starts a look-up and shows it.
        m_busy->hide();
        column->addWidget(m_busy);
    }

    m_name = field(QStringLiteral("Name"), "name");
    column->addWidget(labelled(QStringLiteral("Place Name"), m_name));
    auto *coordinates = new QHBoxLayout;
    coordinates->setSpacing(8);
    m_latitude = field(QStringLiteral("Lat"), "latitude");
    m_longitude = field(QStringLiteral("Lon"), "longitude");
    coordinates->addWidget(labelled(QStringLiteral("Latitude"), m_latitude));
    coordinates->addWidget(labelled(QStringLiteral("Longitude"), m_longitude));
    column->addLayout(coordinates);
    column->addWidget(Widgets::divider(0.1));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_leading = new QPushButton(labels.leading);
    m_leading->setObjectName(QStringLiteral("leading"));
    if (labels.leadingRed)
        m_leading->setProperty("tint", QStringLiteral("red"));
    buttons->addWidget(m_leading);
    buttons->addStretch(1);
    m_trailing = Widgets::prominentButton({}, labels.trailing, Color::cyan());
    m_trailing->setObjectName(QStringLiteral("trailing"));
    buttons->addWidget(m_trailing);
    column->addLayout(buttons);
    setContent(content);

    // textEdited fires for the user's input but not for setText, unlike textChanged. The two fill
    // methods thus raise no signal, and a pin being dragged does not look like typing.
    for (QLineEdit *edit : { m_name, m_latitude, m_longitude })
        connect(edit, &QLineEdit::textEdited, this, &FavouritePlacePanel::edited);
}

void FavouritePlacePanel::fill(const QString &name, const QString &latitude, const QString &longitude)
{
    m_name->setText(name);
    m_latitude->setText(latitude);
    m_longitude->setText(longitude);
}

// Leaves the name alone, so a name already there survives while the pin moves. The numbers get the
// same format as those the map screen passes to fill.
void FavouritePlacePanel::fillCoordinates(double latitude, double longitude)
{
    m_latitude->setText(TextFormats::coordinate(latitude));
    m_longitude->setText(TextFormats::coordinate(longitude));
}
