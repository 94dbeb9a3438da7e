/*
 * Builds a collapsible card and keeps its texts and save buttons in step with the settings and the
 * queue counts. Counts arrive through showQueue and are stored; a change of threshold or mode
 * redraws from that stored copy, both paths ending in updateContent. Until one of them first
 * happens, the threshold and preview labels hold no text. The user's slider moves go to the
 * settings and then to the manager, which recomputes the switches. Both save buttons emit the same
 * signal, and expanding or collapsing changes only the chevron and what is visible.
 */
#include "Tesmora/queue/CertaintyThresholdPanel.h"

#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/SettingsBinding.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/queue/ClickableArea.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

const QString kSaveSymbol = QStringLiteral("checkmark.circle.fill");

// One line of the preview: a symbol and its text in one colour. The label's parent row is what
// shows and hides.
QLabel *previewLine(QVBoxLayout *column, const QString &symbolName, const QColor &color)
{
    // The row groups symbol and text, so that hiding one widget removes the whole line from the
    // preview.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(Widgets::symbol(symbolName, color, 11));
    QLabel *text = Widgets::label({}, Typography::font(Typography::kCaption), color);
    // The layout already belongs to `row`, so this makes `row` the label's parent, which showLine
    // depends on.
    layout->addWidget(text);
    layout->addStretch(1);
    column->addWidget(row);
    return text;
}

// Sets the text even for a line that stays hidden. `what` must begin with a space: 3 and " dates
// to save" give "3 dates to save". The parent is the row made by previewLine, so other labels must
// not be passed here.
void showLine(QLabel *line, bool shown, int count, const char *what)
{
    line->setText(QString::number(count) + QLatin1String(what));
    line->parentWidget()->setVisible(shown);
}

} // namespace

CertaintyThresholdPanel::CertaintyThresholdPanel(TesmoraManager &manager, AppSettings &settings, QWidget *parent)
    : GlassCard(parent)
    , m_manager(manager)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("certaintyThreshold"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    // Only the symbol and the title text are the clickable group. The compact save button and the
    // chevron sit beside it in the header, so a click on save does not also toggle the card.
    m_title = new ClickableArea;
    auto *title = new QHBoxLayout(m_title);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(6);
    title->addWidget(Widgets::symbol(QStringLiteral("checkmark.circle"), Color::cyan(), 12));
    title->addWidget(Widgets::label(QStringLiteral("Certainty Threshold & Save"),
        Typography::font(Typography::kCaption, QFont::Bold), Color::white()));
    header->addWidget(m_title);
    header->addStretch(1);
    // Stands in for the large save button while the body, which holds that one, is collapsed.
    m_compactSave = Widgets::prominentButton(kSaveSymbol, QStringLiteral("Save Metadata"), Color::cyan(), true);
    m_compactSave->setObjectName(QStringLiteral("saveMetadataCompact"));
    header->addWidget(m_compactSave);
    m_chevron = Widgets::symbolButton(QStringLiteral("chevron.down"), Color::secondary(), 13);
    m_chevron->setObjectName(QStringLiteral("certaintyChevron"));
    header->addWidget(m_chevron);
    column->addLayout(header);

    m_divider = Widgets::divider(0.08);
    column->addWidget(m_divider);

    m_body = new QWidget;
    auto *body = new QHBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(24);

    auto *thresholdGroup = new QWidget;
    // With the slider's minimum of 200 this keeps the group between narrow and sprawling; the
    // stretch after the preview takes the remaining width.
    thresholdGroup->setMaximumWidth(320);
    auto *group = new QVBoxLayout(thresholdGroup);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(6);
    auto *thresholdLine = new QHBoxLayout;
    thresholdLine->addWidget(Widgets::label(QStringLiteral("Certainty Threshold:"),
        Typography::font(Typography::kSubheadline, QFont::DemiBold), Color::white()));
    m_threshold = Widgets::label({}, Typography::font(Typography::kSubheadline, QFont::Bold), Color::cyan());
    m_threshold->setObjectName(QStringLiteral("thresholdValue"));
    thresholdLine->addWidget(m_threshold);
    thresholdLine->addStretch(1);
    group->addLayout(thresholdLine);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("thresholdSlider"));
    // The threshold is a percentage; the step between values is given to the binding below.
    m_slider->setRange(0, 100);
    m_slider->setMinimumWidth(200);
    // The handle is 14 pixels high on a 4 pixel groove, so it needs a margin of -5 above and below
    // (4 + 5 + 5 = 14) to sit centred. Its radius of 7 is half its size and makes it round. These
    // numbers have to change together.
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; background: rgba(255, 255, 255, 0.15); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: rgb(100, 210, 255); border-radius: 2px; }"
        "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; "
        "background: #F2F2F7; }"));
    group->addWidget(m_slider);
    body->addWidget(thresholdGroup);
    body->addWidget(Widgets::divider(0.1, Qt::Vertical, 40));

    auto *preview = new QVBoxLayout;
    preview->setSpacing(4);
    preview->addWidget(Widgets::label(QStringLiteral("Certainty Filter Preview:"),
        Typography::font(Typography::kCaption, QFont::DemiBold), Color::secondary()));
    // White lines count what will be saved, red ones what will be deleted. updateContent fills
    // them and decides which are shown.
    m_datesToSave = previewLine(preview, QStringLiteral("calendar"), Color::white());
    m_datesToDelete = previewLine(preview, QStringLiteral("calendar.badge.minus"), Color::red());
    m_locationsToSave = previewLine(preview, QStringLiteral("mappin.and.ellipse"), Color::white());
    m_locationsToDelete = previewLine(preview, QStringLiteral("mappin.slash"), Color::red());
    body->addLayout(preview);
    body->addStretch(1);
    m_save = Widgets::prominentButton(kSaveSymbol, QStringLiteral("Save Metadata to Files"), Color::cyan());
    m_save->setObjectName(QStringLiteral("saveMetadata"));
    // The button keeps its size hint, however much room the row has.
    m_save->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    body->addWidget(m_save);
    column->addWidget(m_body);
    setContent(content);

    // Only the user's moves store and recompute the switches; a panel built anew, or a threshold
    // changed elsewhere, leaves every item as it is.
    SettingsBinding::slider(m_slider, m_settings, &AppSettings::certaintyThreshold, &AppSettings::setCertaintyThreshold,
        &AppSettings::certaintyThresholdChanged, kThresholdStep,
        [this](int threshold) { m_manager.updateCheckboxes(threshold); });

    // Title and chevron share one handler, which flips the stored state, so either can undo the
    // other's click.
    const auto toggle = [this] { setExpanded(!m_expanded); };
    connect(m_title, &ClickableArea::clicked, this, toggle);
    connect(m_chevron, &QPushButton::clicked, this, toggle);
    connect(m_compactSave, &QPushButton::clicked, this, &CertaintyThresholdPanel::saveRequested);
    connect(m_save, &QPushButton::clicked, this, &CertaintyThresholdPanel::saveRequested);
    // The label and preview also follow a threshold set elsewhere; this path only redraws and
    // leaves the item switches alone.
    connect(&m_settings, &AppSettings::certaintyThresholdChanged, this, &CertaintyThresholdPanel::updateContent);
    connect(&m_settings, &AppSettings::processingModeChanged, this, &CertaintyThresholdPanel::updateContent);
    // Needed although `m_expanded` is already false: the divider and body were not hidden when
    // they were built.
    setExpanded(false);
}

// The compact button and the body are shown in turn, so one save button is on offer in either
// state. Both are enabled and disabled together in updateContent, so switching needs no refresh.
void CertaintyThresholdPanel::setExpanded(bool expanded)
{
    m_expanded = expanded;
    m_chevron->setIcon(
        SymbolIcon::icon(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), Color::secondary()));
    m_compactSave->setVisible(!expanded);
    m_divider->setVisible(expanded);
    m_body->setVisible(expanded);
}

void CertaintyThresholdPanel::showQueue(const QueueSummary &summary, bool canWrite)
{
    // Both values are kept because a later mode change has to recount the lines and buttons
    // without a new call from the owner.
    m_summary = summary;
    m_canWrite = canWrite;
    updateContent();
}

// A save line shows whenever the mode covers its kind, even at 0, while a delete line needs a
// count above 0 as well. In a mode that covers dates only, with 3 to save and none to delete, the
// preview is just "3 dates to save".
void CertaintyThresholdPanel::updateContent()
{
    m_threshold->setText(QString::number(m_settings.certaintyThreshold()) + QLatin1Char('%'));
    const ProcessingMode mode = m_settings.processingMode();
    const bool dates = coversDate(mode);
    const bool locations = coversLocation(mode);
    const QueueSummary &s = m_summary;
    showLine(m_datesToSave, dates, s.datesToSave, " dates to save");
    showLine(m_datesToDelete, dates && s.datesToDelete > 0, s.datesToDelete, " dates to delete");
    showLine(m_locationsToSave, locations, s.locationsToSave, " locations to save");
    showLine(m_locationsToDelete, locations && s.locationsToDelete > 0, s.locationsToDelete, " locations to delete");
    // Writing must be allowed and the current mode must have something to write, so a change of
    // mode alone can enable or disable saving.
    const bool enabled = m_canWrite && s.hasChangesToWrite(mode);
    m_compactSave->setEnabled(enabled);
    m_save->setEnabled(enabled);
}
