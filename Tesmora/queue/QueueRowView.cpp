/*
 * Builds the widgets of one queue row once and refills them whenever the row is given another
 * item. The constructor creates every control, including ones that exclude each other, and `bind`
 * then shows, hides and fills them from a `QueueRowDisplay`. `bind` also stores the item's id and
 * that display, and the click handlers read both at the moment of the click, so they act on the
 * item shown then. Changes to the item go straight to the manager, while selection, preview,
 * editing and reveal leave as signals. `errorLines` and `errorHeight` repeat the layout's measures
 * in numbers, so the two must change together.
 */
#include "Tesmora/queue/QueueRowView.h"

#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/TextFormats.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/queue/ExplanationWhyButton.h"
#include "Tesmora/queue/RowButton.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// These feed both the layout and the text width in `errorLines`. In the left block's 78, 12 is the
// spacing and 50 the thumbnail size given in `buildLeftBlock`, which leaves 16 for the check box;
// a change there has to be repeated here.
constexpr int kMarginH = 12;
constexpr int kMarginV = 8;
constexpr int kLeftBlockWidth = 16 + 12 + 50;
constexpr int kRightColumnWidth = 170;
constexpr int kColumnSpacing = 16;

// Sets the flag both ways, so a font built for a recycled row also loses the italics when the new
// item has none.
QFont italic(QFont font, bool on)
{
    font.setItalic(on);
    return font;
}

RowButton *symbolButton(const QString &symbol, const QColor &color, int size, const QString &tip)
{
    auto *button = new RowButton;
    button->setSymbol(symbol, size);
    button->setSymbolColor(color);
    button->setToolTip(tip);
    return button;
}

// A `RowButton` with interaction off, used as a label because it can carry a symbol, a text and a
// colored background together.
RowButton *badge(const QFont &font, const QMargins &padding)
{
    auto *badge = new RowButton;
    badge->setTextFont(font);
    badge->setPadding(padding);
    badge->setInteractive(false);
    return badge;
}

RowButton *restoreButton(const QString &tip)
{
    auto *button = new RowButton;
    button->setSymbol(QStringLiteral("arrow.counterclockwise"), 8);
    button->setSymbolColor(Color::secondary());
    button->setLabel(QStringLiteral("Restore"));
    button->setTextFont(Typography::font(9, QFont::Bold));
    button->setTextColor(Color::secondary());
    button->setSpacing(3);
    button->setPadding(QMargins(6, 2, 6, 2));
    button->setBackground(Color::withOpacity(Color::white(), 0.08), 4);
    button->setToolTip(tip);
    return button;
}

QHBoxLayout *row(QWidget *owner, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// `isVisibleTo` the parent reads the widget's own flag, whatever its ancestors do. With
// `isVisible()`, a child of a hidden row would count as hidden already, a request to hide it would
// be skipped, and it would turn up once the row is shown.
void setVisibleIfChanged(QWidget *widget, bool visible)
{
    if (widget->isVisibleTo(widget->parentWidget()) != visible)
        widget->setVisible(visible);
}

// The state is drawn through the symbol and not held as a checked button. A click does not flip
// the picture by itself; it changes when `bind` runs with the item's new value.
void setSwitch(RowButton *toggle, bool on, bool enabled)
{
    toggle->setSymbol(on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 11);
    toggle->setSymbolColor(on ? Color::emerald() : Color::secondaryAt(0.4));
    toggle->setEnabled(enabled);
}

// Without a value the badge is only hidden and keeps its old label and colors; all three are
// written again before it next shows a value.
void showBadge(RowButton *badge, const std::optional<QueueRowDisplay::Badge> &value)
{
    setVisibleIfChanged(badge, value.has_value());
    if (!value)
        return;
    badge->setLabel(value->text);
    badge->setTextColor(value->color);
    badge->setBackground(Color::withOpacity(value->color, 0.15), 3);
}

void copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace

// The middle column has the only stretch, so extra width goes to the texts while the two sides
// keep their size. All three are aligned to the top, so a long error text does not move the
// thumbnail or the buttons.
QueueRowView::QueueRowView(TesmoraManager &manager, AppSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_settings(settings)
{
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMarginH, kMarginV, kMarginH, kMarginV);
    layout->setSpacing(kColumnSpacing);
    layout->addWidget(buildLeftBlock(), 0, Qt::AlignTop);
    layout->addWidget(buildMiddleColumn(), 1, Qt::AlignTop);
    layout->addWidget(buildRightColumn(), 0, Qt::AlignTop);
}

QWidget *QueueRowView::buildLeftBlock()
{
    auto *block = new QWidget;
    QHBoxLayout *layout = row(block, 12);
    m_select = Widgets::checkBox({}, Typography::font(Typography::kCaption));
    m_select->setObjectName(QStringLiteral("selectForBatch"));
    m_select->setToolTip(QStringLiteral("Select for batch edit"));
    // Ticking the box leaves the keyboard focus where it is, for example in a hint being typed.
    m_select->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_select, 0, Qt::AlignVCenter);
    m_thumbnail = new ThumbnailButton({ 50, 6, 20, false });
    layout->addWidget(m_thumbnail);

    // `clicked` comes only from the user. The `setChecked` in `bind` would also emit `toggled`,
    // and a row being refilled would then report a selection change nobody made.
    connect(m_select, &QCheckBox::clicked, this, [this](bool checked) { Q_EMIT selectionToggled(m_id, checked); });
    connect(m_thumbnail, &QAbstractButton::clicked, this, [this] { Q_EMIT previewRequested(m_id, m_thumbnail); });
    return block;
}

QWidget *QueueRowView::buildMiddleColumn()
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *title = new QWidget;
    QHBoxLayout *titleRow = row(title, 8);
    m_fileName = badge(Typography::font(Typography::kHeadline, QFont::Bold), QMargins());
    m_fileName->setObjectName(QStringLiteral("fileName"));
    m_fileName->setTextColor(Color::white());
    m_fileName->setElides(true);
    // Mouse events have to reach the name for its tooltip to appear, and the tooltip is where an
    // elided name can be read in full.
    m_fileName->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    titleRow->addWidget(m_fileName);
    m_status = badge(Typography::font(Typography::kCaption, QFont::DemiBold), QMargins(8, 2, 8, 2));
    m_status->setObjectName(QStringLiteral("statusBadge"));
    titleRow->addWidget(m_status);
    m_duration = Widgets::label({}, Typography::font(9), Color::secondary());
    m_duration->setObjectName(QStringLiteral("duration"));
    titleRow->addWidget(m_duration);
    titleRow->addStretch(1);
    layout->addWidget(title);

    auto *results = new QWidget;
    auto *resultLines = new QVBoxLayout(results);
    resultLines->setContentsMargins(0, 0, 0, 0);
    resultLines->setSpacing(4);
    resultLines->addWidget(buildDateLine());
    resultLines->addWidget(buildLocationLine());
    layout->addWidget(results);
    layout->addWidget(buildHintLine());

    m_error = Widgets::label({}, Typography::font(Typography::kCaption), Color::red());
    m_error->setObjectName(QStringLiteral("errorText"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The 2 above the text is the 2 that `errorHeight` adds; the column's spacing of 6 is counted
    // there too.
    m_error->setContentsMargins(0, 2, 0, 0);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_error);
    return column;
}

// The switch and Restore are both built here, side by side; `bindHalf` shows one of them at most.
// The symbol and color given to the switch hold only until the first `bind`.
QWidget *QueueRowView::buildDateLine()
{
    m_dateLine = new QWidget;
    QHBoxLayout *layout = row(m_dateLine, 6);
    m_saveDate = symbolButton(QStringLiteral("circle"), Color::secondaryAt(0.4), 11, QString());
    m_saveDate->setObjectName(QStringLiteral("saveDate"));
    layout->addWidget(m_saveDate);
    m_restoreDate = restoreButton(QStringLiteral("Click to restore date metadata tag"));
    m_restoreDate->setObjectName(QStringLiteral("restoreDate"));
    layout->addWidget(m_restoreDate);
    m_dateButton = new RowButton;
    m_dateButton->setObjectName(QStringLiteral("dateButton"));
    m_dateButton->setSymbol(QStringLiteral("calendar"), 11);
    m_dateButton->setSymbolColor(Color::secondary());
    m_dateButton->setSpacing(6);
    m_dateButton->setElides(true);
    m_dateButton->setTextFont(Typography::font(Typography::kSubheadline));
    m_dateButton->setToolTip(QStringLiteral("Click to edit date manually"));
    layout->addWidget(m_dateButton, 0);
    m_dateWhy = new ExplanationWhyButton;
    m_dateWhy->setObjectName(QStringLiteral("dateWhy"));
    layout->addWidget(m_dateWhy);
    m_inherited = badge(Typography::font(9), QMargins(4, 1, 4, 1));
    m_inherited->setObjectName(QStringLiteral("inheritedBadge"));
    m_inherited->setLabel(QStringLiteral("(Inherited)"));
    m_inherited->setTextColor(Color::cyan());
    m_inherited->setBackground(Color::withOpacity(Color::cyan(), 0.15), 3);
    layout->addWidget(m_inherited);
    m_dateCertainty = badge(Typography::font(9, QFont::Bold), QMargins(4, 1, 4, 1));
    m_dateCertainty->setObjectName(QStringLiteral("dateCertainty"));
    layout->addWidget(m_dateCertainty);
    layout->addStretch(1);

    connect(m_saveDate, &QAbstractButton::clicked, this, [this] { m_manager.toggleSaveDate(m_id); });
    connect(m_restoreDate, &QAbstractButton::clicked, this, [this] { m_manager.restoreDate(m_id); });
    // `m_edit` is created later, in `buildRightColumn`. The handler reads the member when clicked,
    // not when connected, so the building order does no harm.
    connect(m_dateButton, &QAbstractButton::clicked, this, [this] {
        // The edit popover hangs from the edit button, which is absent while busy.
        if (!m_display.busy)
            Q_EMIT editMetadataRequested(m_id, m_edit);
    });
    return m_dateLine;
}

// The place has two widgets, a button for a place name and a plain label for the dash,
// "Pending..." and the deletion notice. `bind` shows exactly one of them, so only a real name can
// be clicked or copied.
QWidget *QueueRowView::buildLocationLine()
{
    m_locationLine = new QWidget;
    QHBoxLayout *layout = row(m_locationLine, 6);
    m_saveLocation = symbolButton(QStringLiteral("circle"), Color::secondaryAt(0.4), 11, QString());
    m_saveLocation->setObjectName(QStringLiteral("saveLocation"));
    layout->addWidget(m_saveLocation);
    m_restoreLocation = restoreButton(QStringLiteral("Click to restore location metadata tag"));
    m_restoreLocation->setObjectName(QStringLiteral("restoreLocation"));
    layout->addWidget(m_restoreLocation);
    layout->addWidget(Widgets::symbol(QStringLiteral("mappin.and.ellipse"), Color::secondary(), 11));
    m_place = new RowButton;
    m_place->setObjectName(QStringLiteral("placeButton"));
    m_place->setElides(true);
    m_place->setTextFont(Typography::font(Typography::kSubheadline));
    m_place->setToolTip(QStringLiteral("Pin location on map"));
    m_place->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_place);
    m_placeText = Widgets::label({}, Typography::font(Typography::kSubheadline), Color::secondary());
    m_placeText->setObjectName(QStringLiteral("placeText"));
    layout->addWidget(m_placeText);
    m_locationWhy = new ExplanationWhyButton;
    m_locationWhy->setObjectName(QStringLiteral("locationWhy"));
    layout->addWidget(m_locationWhy);
    m_locationCertainty = badge(Typography::font(9, QFont::Bold), QMargins(4, 1, 4, 1));
    m_locationCertainty->setObjectName(QStringLiteral("locationCertainty"));
    layout->addWidget(m_locationCertainty);
    layout->addStretch(1);

    connect(m_saveLocation, &QAbstractButton::clicked, this, [this] { m_manager.toggleSaveLocation(m_id); });
    connect(m_restoreLocation, &QAbstractButton::clicked, this, [this] { m_manager.restoreLocation(m_id); });
    connect(m_place, &QAbstractButton::clicked, this, [this] { Q_EMIT editLocationRequested(m_id); });
    connect(m_place, &QWidget::customContextMenuRequested, this,
        [this] { showContextMenu(m_place, QStringLiteral("Copy Place Name"), m_place->label()); });
    return m_locationLine;
}

// Only typing is sent to the manager: `textEdited` stays silent when `bind` calls `setText`, so
// filling a recycled row does not store the new item's hint back as an edit.
QWidget *QueueRowView::buildHintLine()
{
    auto *line = new QWidget;
    QHBoxLayout *layout = row(line, 6);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(Widgets::symbol(QStringLiteral("lightbulb"), Color::secondaryAt(0.6), 9));
    m_hint = new QLineEdit;
    m_hint->setObjectName(QStringLiteral("hintField"));
    m_hint->setFrame(false);
    m_hint->setPlaceholderText(QStringLiteral("Optional hint for the AI..."));
    m_hint->setFont(Typography::font(10));
    // A drop of files on a row is an import, never text for the hint.
    m_hint->setAcceptDrops(false);
    m_hint->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; "
                                         "color: rgba(235, 235, 245, 0.6); }"));
    layout->addWidget(m_hint, 1);
    m_reprocess = new RowButton;
    m_reprocess->setObjectName(QStringLiteral("reprocess"));
    m_reprocess->setSymbol(QStringLiteral("arrow.clockwise.circle.fill"), 11);
    m_reprocess->setSymbolColor(Color::cyan());
    m_reprocess->setLabel(QStringLiteral("Reprocess"));
    m_reprocess->setTextFont(Typography::font(9, QFont::Bold));
    m_reprocess->setTextColor(Color::cyan());
    m_reprocess->setSpacing(2);
    m_reprocess->setToolTip(QStringLiteral("Invalidates cache and re-analyzes this image using the custom hint"));
    layout->addWidget(m_reprocess);

    // Each keystroke stores the whole text; the rebind that follows finds it equal and leaves
    // the cursor where it is.
    connect(
        m_hint, &QLineEdit::textEdited, this, [this](const QString &text) { m_manager.updateItemHint(m_id, text); });
    connect(m_reprocess, &QAbstractButton::clicked, this, [this] { m_manager.reprocessSingleItem(m_id, m_settings); });
    return line;
}

// The minimum width is the same constant that `errorLines` subtracts, and it keeps the middle
// columns lined up between rows with and without coordinates.
QWidget *QueueRowView::buildRightColumn()
{
    auto *column = new QWidget;
    column->setMinimumWidth(kRightColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *coordinates = new QWidget;
    auto *lines = new QVBoxLayout(coordinates);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    // Two lines are the most that a display holds, "Original:" and "Suggested:". Both are built up
    // front, and `bind` hides those it has no position for.
    for (int i = 0; i < 2; ++i) {
        m_coordinateLines[i] = new QWidget;
        QHBoxLayout *line = row(m_coordinateLines[i], 4);
        line->addStretch(1);
        m_coordinateLabels[i] = badge(Typography::font(9), QMargins());
        m_coordinateLabels[i]->setSymbol(QStringLiteral("globe"), 11);
        m_coordinateLabels[i]->setSpacing(4);
        line->addWidget(m_coordinateLabels[i]);
        m_coordinateButtons[i] = new RowButton;
        m_coordinateButtons[i]->setObjectName(QStringLiteral("coordinates%1").arg(i));
        QFont mono = Typography::font(10);
        // The style hint lets Qt pick another fixed-width font when no family named "monospace" is
        // found.
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        m_coordinateButtons[i]->setTextFont(mono);
        m_coordinateButtons[i]->setToolTip(QStringLiteral("Pin location on map"));
        m_coordinateButtons[i]->setContextMenuPolicy(Qt::CustomContextMenu);
        line->addWidget(m_coordinateButtons[i]);
        lines->addWidget(m_coordinateLines[i]);
        RowButton *button = m_coordinateButtons[i];
        connect(button, &QAbstractButton::clicked, this, [this] { Q_EMIT editLocationRequested(m_id); });
        connect(button, &QWidget::customContextMenuRequested, this, [this, i] {
            // The widgets outnumber the positions when the item has one or none, so the index is
            // checked against the current display before `at(i)`, which must not go past the end.
            if (i >= m_display.coordinates.size())
                return;
            // The copied text is formatted anew from the stored values, with 6 as the last
            // argument; the button's own label is made with 4 in `bind`.
            const auto &shown = m_display.coordinates.at(i);
            showContextMenu(m_coordinateButtons[i], QStringLiteral("Copy Coordinates"),
                TextFormats::coordinates(shown.latitude, shown.longitude, 6));
        });
    }
    layout->addWidget(coordinates);

    m_actions = new QWidget;
    m_actions->setObjectName(QStringLiteral("actionBar"));
    QHBoxLayout *bar = row(m_actions, 8);
    bar->setContentsMargins(0, 4, 0, 0);
    bar->addStretch(1);
    m_reveal = symbolButton(
        QStringLiteral("magnifyingglass.circle"), Color::cyan(), 16, QStringLiteral("Show in File Manager"));
    m_reveal->setObjectName(QStringLiteral("reveal"));
    m_edit =
        symbolButton(QStringLiteral("pencil.circle"), Color::secondary(), 16, QStringLiteral("Edit details manually"));
    m_edit->setObjectName(QStringLiteral("edit"));
    m_map = symbolButton(QStringLiteral("map.circle"), Color::secondary(), 16, QStringLiteral("Pin location on map"));
    m_map->setObjectName(QStringLiteral("pinOnMap"));
    m_clearCache = symbolButton(QStringLiteral("bolt.circle.fill"), Color::yellow(), 16,
        QStringLiteral("Clear cached AI result for this image"));
    m_clearCache->setObjectName(QStringLiteral("clearCache"));
    // Remove and clear-cache take turns: `bind` shows this one only while the item has no cached
    // result, so a cached item offers clearing first.
    m_remove =
        symbolButton(QStringLiteral("xmark.circle"), Color::secondary(), 16, QStringLiteral("Remove from queue"));
    m_remove->setObjectName(QStringLiteral("remove"));
    for (RowButton *button : { m_reveal, m_edit, m_map, m_clearCache, m_remove })
        bar->addWidget(button);
    layout->addWidget(m_actions);
    layout->addStretch(1);

    connect(m_reveal, &QAbstractButton::clicked, this, [this] { Q_EMIT revealRequested(m_id); });
    connect(m_edit, &QAbstractButton::clicked, this, [this] { Q_EMIT editMetadataRequested(m_id, m_edit); });
    connect(m_map, &QAbstractButton::clicked, this, [this] { Q_EMIT editLocationRequested(m_id); });
    connect(m_clearCache, &QAbstractButton::clicked, this, [this] {
        // The id is copied before the call, so the signal names the item whose cache was cleared
        // even if the row is bound to another one meanwhile.
        const QUuid id = m_id;
        m_manager.clearItemCache(id);
        Q_EMIT cacheCleared(id);
    });
    connect(m_remove, &QAbstractButton::clicked, this, [this] { m_manager.removeImage(m_id); });
    return column;
}

// The menu belongs to the source widget and deletes itself on closing, so nobody has to keep a
// pointer to it.
void QueueRowView::showContextMenu(QWidget *source, const QString &action, const QString &text)
{
    auto *menu = new QMenu(source);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The text is taken now: the row may be rebound to another item while the menu is open.
    menu->addAction(action, menu, [text] { copyText(text); });
    // `popup` returns at once, unlike `exec`, so the handler that opened the menu ends while the
    // menu is still up.
    menu->popup(QCursor::pos());
}

// Takes the full row width and subtracts margins, side columns, gaps and a reserve of 24. A row of
// 800 leaves 800 - 24 - 78 - 170 - 32 - 24 = 472 for the text; rows narrower than 408 are measured
// at the floor of 80.
int QueueRowView::errorLines(const QString &error, int rowWidth)
{
    if (error.isEmpty())
        return 0;
    // The middle column's width, a little under, so the text never needs a line more than given.
    const int width =
        std::max(80, rowWidth - 2 * kMarginH - kLeftBlockWidth - kRightColumnWidth - 2 * kColumnSpacing - 24);
    // This must stay the font given to `m_error`, or the lines counted here will not match those
    // drawn.
    const QFontMetrics metrics(Typography::font(Typography::kCaption));
    const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, error);
    // Rounds up to whole lines: a height of 31 at a line spacing of 15 gives (31 + 14) / 15 = 3.
    const int lines = (bounds.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing();
    // Longer texts are capped at `kMaxErrorLines`; the full text is still in the tooltip set by
    // `bind`.
    return std::clamp(lines, 1, kMaxErrorLines);
}

// The whole height that an error adds to a row: 6 for the column's spacing, 2 for the label's top
// margin, then the lines. Two lines at a spacing of 15 give 38. No lines give 0, since a hidden
// label takes no spacing either.
int QueueRowView::errorHeight(int lines)
{
    if (lines == 0)
        return 0;
    const QFontMetrics metrics(Typography::font(Typography::kCaption));
    return 6 + 2 + lines * metrics.lineSpacing();
}

// Counts the positions of the last `bind`, which is 0, 1 or 2, and not the line widgets, of which
// there are two throughout.
int QueueRowView::coordinateLineCount() const
{
    return int(m_display.coordinates.size());
}

// `line` must be 0 or 1 and is not checked here. The widget exists even while its line is hidden,
// in which case it may still carry an earlier item's text.
RowButton *QueueRowView::coordinateLabel(int line) const
{
    return m_coordinateLabels[line];
}

RowButton *QueueRowView::coordinateButton(int line) const
{
    return m_coordinateButtons[line];
}

// With `SaveControl::none` both buttons are hidden. The switch gets its state even then, so it is
// right as soon as it is shown.
void QueueRowView::bindHalf(const QueueRowDisplay::Half &half, RowButton *toggle, RowButton *restore)
{
    setVisibleIfChanged(toggle, half.control == QueueRowDisplay::SaveControl::toggle);
    setVisibleIfChanged(restore, half.control == QueueRowDisplay::SaveControl::restore);
    setSwitch(toggle, half.switchOn, half.switchEnabled);
}

// Refills the whole row for `item`. A recycled row still holds the previous item's texts, colors
// and visibility, so each control is either written again or compared with its new value; one left
// out would show the wrong item's data. The row should have its final width before the call,
// because the height of the error text is worked out from `width()`.
void QueueRowView::bind(const ImageItem &item, const QueueRowDisplay::Settings &settings, const State &state)
{
    m_id = item.id();
    m_display = QueueRowDisplay::of(item, settings);
    // Refers to the member and not to a temporary, since handlers such as the coordinate menu read
    // the same display after `bind` has returned.
    const QueueRowDisplay &d = m_display;

    m_select->setChecked(state.selected);
    m_thumbnail->setImage(state.thumbnail);
    // The tooltip is made from the same name, so one comparison covers both.
    if (m_fileName->label() != d.fileName) {
        m_fileName->setLabel(d.fileName);
        m_fileName->setToolTip(Widgets::plainToolTip(d.fileName));
    }
    m_status->setSymbol(d.statusSymbol, 10);
    m_status->setSymbolColor(d.statusColor);
    m_status->setLabel(d.statusText);
    m_status->setTextColor(d.statusColor);
    m_status->setBackground(Color::withOpacity(d.statusColor, 0.12), 4);
    setVisibleIfChanged(m_duration, d.duration.has_value());
    if (d.duration)
        m_duration->setText(*d.duration);

    setVisibleIfChanged(m_dateLine, d.date.shown);
    bindHalf(d.date, m_saveDate, m_restoreDate);
    m_dateButton->setLabel(d.date.text);
    m_dateButton->setTextColor(d.date.textColor);
    // The font is set on each bind, otherwise the italics of a deletion notice would stay on for
    // the row's next item.
    m_dateButton->setTextFont(italic(Typography::font(Typography::kSubheadline), d.date.italic));
    // Follows the same flag as the click handler: while the item is busy the action bar is hidden,
    // and the popover would have no edit button to hang from.
    m_dateButton->setEnabled(!d.busy);
    setVisibleIfChanged(m_dateWhy, d.date.explanation.has_value());
    if (d.date.explanation)
        m_dateWhy->setExplanation(QStringLiteral("Date Explanation"), *d.date.explanation);
    setVisibleIfChanged(m_inherited, d.date.inherited);
    showBadge(m_dateCertainty, d.date.certainty);

    setVisibleIfChanged(m_locationLine, d.location.shown);
    bindHalf(d.location, m_saveLocation, m_restoreLocation);
    setVisibleIfChanged(m_place, d.location.textIsPlaceButton);
    setVisibleIfChanged(m_placeText, !d.location.textIsPlaceButton);
    if (d.location.textIsPlaceButton) {
        m_place->setLabel(d.location.text);
        m_place->setTextColor(d.location.textColor);
    } else if (m_placeText->text() != d.location.text) {
        // Comparing the text alone is enough because here it settles the look: the dash and
        // "Pending..." are secondary and upright, the deletion notice red and italic. A new case
        // that reuses one of these texts in another color would need its own comparison.
        m_placeText->setText(d.location.text);
        Widgets::setTextColor(m_placeText, d.location.textColor);
        m_placeText->setFont(italic(Typography::font(Typography::kSubheadline), d.location.italic));
    }
    setVisibleIfChanged(m_locationWhy, d.location.explanation.has_value());
    if (d.location.explanation)
        m_locationWhy->setExplanation(QStringLiteral("Location Explanation"), *d.location.explanation);
    showBadge(m_locationCertainty, d.location.certainty);

    if (m_hint->text() != item.hint)
        m_hint->setText(item.hint);
    // The hint and Reprocess follow the engine state passed in by the caller, while the date
    // button follows the item's own status; a row that is not busy itself can therefore have its
    // hint locked.
    m_hint->setEnabled(!state.engineBusy);
    setVisibleIfChanged(m_reprocess, d.showReprocess);
    m_reprocess->setEnabled(!state.engineBusy);

    setVisibleIfChanged(m_error, d.error.has_value());
    if (d.error && m_error->text() != *d.error) {
        m_error->setText(*d.error);
        m_error->setToolTip(Widgets::plainToolTip(*d.error));
    }
    // Done even when the text is unchanged, because a new row width can change the number of
    // lines. The 6 is taken off again since the column layout adds that spacing itself: of the 38
    // for two lines of 15, the label gets 32.
    if (d.error) {
        const int lines = errorLines(*d.error, width());
        m_error->setFixedHeight(errorHeight(lines) - 6);
    }

    for (int i = 0; i < 2; ++i) {
        const bool shown = i < d.coordinates.size();
        setVisibleIfChanged(m_coordinateLines[i], shown);
        if (!shown)
            continue;
        const auto &line = d.coordinates.at(i);
        m_coordinateLabels[i]->setLabel(line.label);
        m_coordinateLabels[i]->setTextColor(line.color);
        m_coordinateLabels[i]->setSymbolColor(line.color);
        m_coordinateButtons[i]->setLabel(TextFormats::coordinates(line.latitude, line.longitude, 4));
        m_coordinateButtons[i]->setTextColor(line.color);
    }
    // The bar is hidden as a whole, and the buttons in it still get their own flags below, so they
    // are already right when it comes back.
    setVisibleIfChanged(m_actions, d.showActionBar);
    setVisibleIfChanged(m_reveal, d.showReveal);
    setVisibleIfChanged(m_map, d.showMapButton);
    // Exactly one of these two is shown, depending on whether the item has a cached result.
    setVisibleIfChanged(m_clearCache, state.isCached);
    setVisibleIfChanged(m_remove, !state.isCached);
}

// Replaces the picture without a full `bind`. No id is passed, so the caller has to make sure that
// the row still shows the item the image belongs to.
void QueueRowView::setThumbnail(const QImage &image)
{
    m_thumbnail->setImage(image);
}

// Draws the separator inside the row, on its last pixel line: y = 69 in a row 70 high. The bottom
// margin of 8 keeps the child widgets, which are painted on top, clear of it.
void QueueRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor line = Color::withOpacity(Color::white(), 0.05);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}
