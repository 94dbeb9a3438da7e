/*
 * Lays out a fixed-size sheet with a header above the map screen, which takes the remaining
 * height. The settings and shared state are passed straight on to that screen; the sheet itself
 * only adds the way out.
 */
#include "Tesmora/mapeditors/FavouritePlacesMapExplorerView.h"

#include "Tesmora/mapeditors/FavouritePlacesMapView.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

FavouritePlacesMapExplorerView::FavouritePlacesMapExplorerView(
    AppSettings &settings, FavouriteMapState &state, QWidget *parent)
    : Sheet(parent)
{
    setWindowTitle(QStringLiteral("Favourite Places Map Explorer"));
    setFixedSize(sheetWidth, sheetHeight);
    QVBoxLayout *column = materialColumn();

    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("explorerHeader"));
    // A plain QWidget paints a style sheet background only with this attribute.
    header->setAttribute(Qt::WA_StyledBackground);
    // Bound to the object name so that the labels and button inside do not take the tint too; an
    // alpha of 51 out of 255 is 20 percent.
    header->setStyleSheet(QStringLiteral("#explorerHeader { background: rgba(0, 0, 0, 51); }"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 20, 16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(Widgets::label(QStringLiteral("Favourite Places Map Explorer"),
        Typography::font(Typography::kTitle3, QFont::Bold), Color::white()));
    texts->addWidget(
        Widgets::label(QStringLiteral("Double-click map or search to drop a pin. Drag pins to adjust coordinates."),
            Typography::font(Typography::kCaption), Color::secondary()));
    headerRow->addLayout(texts);
    headerRow->addStretch(1);
    m_done = Widgets::prominentButton({}, QStringLiteral("Done"), Color::cyan());
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setMinimumHeight(30);
    headerRow->addWidget(m_done);
    column->addWidget(header);
    column->addWidget(Widgets::divider(0.1));

    m_screen = new FavouritePlacesMapView(settings, state);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->addWidget(m_screen);
    // The button loop has to come after this: findChildren sees just the widgets already under the
    // sheet, and the map screen brings buttons of its own.
    column->addLayout(body, 1);

    // Return in a field belongs to that field (the search runs on it); no button of the sheet
    // is a default that Return would press.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
    // Closing has nothing to save, since the map screen writes each change to the settings as it
    // is made.
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
}
