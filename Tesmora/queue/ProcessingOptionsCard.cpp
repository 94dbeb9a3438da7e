/*
 * Lays out a clickable header over a folding body of controls, ties the controls to the stored
 * settings, and passes the forward-fill switches and buttons on to the manager. Which rows show
 * depends on two sources: the queue's figures, which showQueue copies, and the settings, whose
 * change signals lead to updateRows. That method reads both again each time, so it does not matter
 * which of them changes first. The constructor ends folded and does not call updateRows itself, so
 * the rows take their visibility from the first showQueue or the first change of a watched
 * setting.
 */
#include "Tesmora/queue/ProcessingOptionsCard.h"

#include "Tesmora/engine/TesmoraManager.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/SettingsBinding.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/queue/ClickableArea.h"
#include "Tesmora/queue/QueueSummary.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/Typography.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The label's fixed square and the size asked of the pixmap both come to int(11) + 2 = 13. Change
// the two together, or the arrow no longer matches its label.
constexpr qreal kChevron = 11;

QCheckBox *toggle(const QString &text)
{
    return Widgets::switchToggle(text, Typography::font(Typography::kCaption));
}

// A toggle, its "Apply Now" button if it has one, and a spacer, as one row.
QWidget *fillRow(QCheckBox *toggle, QPushButton *apply)
{
    // Created without a parent; adding the row to the body's layout gives it one. It is a widget
    // and not a bare layout so that updateRows can hide switch, button and spacer with one call.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toggle);
    // Null for the keep-GPS row, which has no action to run on demand.
    if (apply)
        layout->addWidget(apply);
    layout->addStretch(1);
    return row;
}

QString keepExistingText(int count)
{
    return QStringLiteral("Keep existing GPS for %1 image(s) \u2014 disable to allow AI overwrite")
        .arg(QString::number(count));
}

} // namespace

ProcessingOptionsCard::ProcessingOptionsCard(TesmoraManager &manager, AppSettings &settings, QWidget *parent)
    : GlassCard(parent)
    , m_manager(manager)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("processingOptions"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // The whole header row is the click target, not just the arrow at its end.
    m_header = new ClickableArea;
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    header->addWidget(Widgets::symbol(QStringLiteral("slider.horizontal.3"), Color::cyan(), 12));
    header->addWidget(Widgets::label(
        QStringLiteral("Processing Options"), Typography::font(Typography::kCaption, QFont::Bold), Color::white()));
    header->addStretch(1);
    m_chevron = new QLabel;
    // Fixed, so the header does not shift when the arrow changes direction.
    m_chevron->setFixedSize(int(kChevron) + 2, int(kChevron) + 2);
    header->addWidget(m_chevron);
    column->addWidget(m_header);

    // Holds everything that folding hides, the first divider included, so a folded card is its
    // header alone.
    m_body = new QWidget;
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    body->addWidget(Widgets::divider(0.08));

    auto *modeSection = new QVBoxLayout;
    modeSection->setSpacing(4);
    modeSection->setContentsMargins(0, 0, 0, 4);
    modeSection->addWidget(Widgets::label(QStringLiteral("Metadata to Extract"),
        Typography::font(Typography::kCaption, QFont::DemiBold), Color::secondary()));
    m_mode = new QComboBox;
    m_mode->setObjectName(QStringLiteral("modePicker"));
    m_mode->setFont(Typography::font(11));
    m_mode->setMaximumWidth(320);
    // This one list fills the picker and is later handed to its binding, so entry n and mode n
    // stay the same mode. Filtering or sorting one without the other would store the wrong mode.
    const auto modes = kProcessingModeText.allCases();
    for (ProcessingMode mode : modes)
        m_mode->addItem(rawValue(mode));
    modeSection->addWidget(m_mode, 0, Qt::AlignLeft);
    body->addLayout(modeSection);
    body->addWidget(Widgets::divider(0.08));

    // The zero is a placeholder: updateRows writes the real count, and hides the row for as long
    // as the count is 0.
    m_keepExisting = toggle(keepExistingText(0));
    m_keepExistingRow = fillRow(m_keepExisting, nullptr);
    body->addWidget(m_keepExistingRow);

    m_dateFill = toggle(QStringLiteral("Extrapolate dates forward (repeat last known date for unknown dates)"));
    m_dateApply = Widgets::button({}, QStringLiteral("Apply Now"), true);
    m_dateRow = fillRow(m_dateFill, m_dateApply);
    body->addWidget(m_dateRow);

    m_locationFill =
        toggle(QStringLiteral("Extrapolate coordinates forward (repeat last known location for unknown locations)"));
    m_locationApply = Widgets::button({}, QStringLiteral("Apply Now"), true);
    m_locationRow = fillRow(m_locationFill, m_locationApply);
    body->addWidget(m_locationRow);

    auto *hintSection = new QVBoxLayout;
    hintSection->setSpacing(4);
    auto *hintTitle = new QHBoxLayout;
    hintTitle->setSpacing(6);
    hintTitle->addWidget(Widgets::symbol(QStringLiteral("map.fill"), Color::secondary(), 10));
    hintTitle->addWidget(Widgets::label(QStringLiteral("Optional date/location hint (e.g. \"Trip to Italy, 1991\")"),
        Typography::font(Typography::kCaption), Color::secondary()));
    hintTitle->addStretch(1);
    hintSection->addLayout(hintTitle);
    auto *hintRow = new QHBoxLayout;
    m_hint = new QLineEdit;
    m_hint->setObjectName(QStringLiteral("hintField"));
    m_hint->setPlaceholderText(QStringLiteral("Trip details, year, or country context..."));
    m_hint->setFont(Typography::font(Typography::kCaption));
    hintRow->addWidget(m_hint, 1);
    m_clearHint = Widgets::symbolButton(QStringLiteral("xmark.circle.fill"), Color::secondary(), 12);
    m_clearHint->setObjectName(QStringLiteral("clearHint"));
    m_clearHint->setToolTip(QStringLiteral("Clear"));
    hintRow->addWidget(m_clearHint);
    hintSection->addLayout(hintRow);
    body->addLayout(hintSection);

    column->addWidget(m_body);
    setContent(content);

    QList<ProcessingMode> modeList(modes.begin(), modes.end());
    SettingsBinding::comboBox<ProcessingMode>(m_mode, m_settings, &AppSettings::processingMode,
        &AppSettings::setProcessingMode, &AppSettings::processingModeChanged, modeList);
    SettingsBinding::checkable(m_keepExisting, m_settings, &AppSettings::skipExistingCoordinates,
        &AppSettings::setSkipExistingCoordinates, &AppSettings::skipExistingCoordinatesChanged);
    // Only the user's switch fills or clears: a card built anew with a switch on changes nothing.
    SettingsBinding::checkable(m_dateFill, m_settings, &AppSettings::extrapolateDates,
        &AppSettings::setExtrapolateDates, &AppSettings::extrapolateDatesChanged, [this](bool on) {
            // Switching on fills the queue at once and switching off clears the fill again. The
            // row's "Apply Now" button makes the same call as switching on, but leaves the setting
            // as it is.
            if (on)
                m_manager.applyDateExtrapolation(std::nullopt);
            else
                m_manager.clearDateExtrapolation();
        });
    SettingsBinding::checkable(m_locationFill, m_settings, &AppSettings::extrapolateCoordinates,
        &AppSettings::setExtrapolateCoordinates, &AppSettings::extrapolateCoordinatesChanged, [this](bool on) {
            if (on)
                m_manager.applyLocationExtrapolation(std::nullopt);
            else
                m_manager.clearLocationExtrapolation();
        });
    // Stored as it is typed: the rows' Reprocess buttons take no focus, so a hint stored only when
    // the field is left would miss a re-analysis started while it still has the focus.
    SettingsBinding::textField(m_hint, m_settings, &AppSettings::locationHint, &AppSettings::setLocationHint,
        &AppSettings::locationHintChanged);

    // Reads m_expanded at the time of the click, so a fold made from code through setExpanded is
    // taken into account.
    connect(m_header, &ClickableArea::clicked, this, [this] { setExpanded(!m_expanded); });
    connect(m_dateApply, &QPushButton::clicked, this, [this] { m_manager.applyDateExtrapolation(std::nullopt); });
    connect(
        m_locationApply, &QPushButton::clicked, this, [this] { m_manager.applyLocationExtrapolation(std::nullopt); });
    // Clears the setting, not the field: the field follows through its binding, and the change
    // signal makes updateRows hide this button.
    connect(m_clearHint, &QPushButton::clicked, this, [this] { m_settings.setLocationHint(QString()); });
    // These three settings decide what updateRows shows. The mode and the keep-GPS setting affect
    // no row's visibility, so they are not watched here.
    connect(&m_settings, &AppSettings::extrapolateDatesChanged, this, &ProcessingOptionsCard::updateRows);
    connect(&m_settings, &AppSettings::extrapolateCoordinatesChanged, this, &ProcessingOptionsCard::updateRows);
    connect(&m_settings, &AppSettings::locationHintChanged, this, &ProcessingOptionsCard::updateRows);
    // m_expanded is already false here; the call is still needed to draw the first arrow and hide
    // the body.
    setExpanded(false);
}

// Has no early return for an unchanged value, because the constructor relies on a call with the
// current value to set up the arrow and the body.
void ProcessingOptionsCard::setExpanded(bool expanded)
{
    m_expanded = expanded;
    // Drawn anew on each call, at the pixel ratio the widget has at that moment.
    m_chevron->setPixmap(SymbolIcon::pixmap(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
        Color::secondary(), int(kChevron) + 2, devicePixelRatioF()));
    m_body->setVisible(expanded);
}

// Copies the two figures it needs instead of keeping the summary, so the caller's object may go
// away afterwards. A later settings change then works from these copies.
void ProcessingOptionsCard::showQueue(const QueueSummary &summary)
{
    m_existingPositions = summary.withExistingPosition;
    m_hasAnalyzedItems = summary.hasAnalyzedItems();
    updateRows();
}

// Safe to repeat: every line derives its state from the stored figures or the settings, and none
// toggles. With 3 positions the first row shows and names 3 images; with 0 it is hidden.
void ProcessingOptionsCard::updateRows()
{
    m_keepExisting->setText(keepExistingText(m_existingPositions));
    m_keepExistingRow->setVisible(m_existingPositions > 0);
    m_dateRow->setVisible(m_hasAnalyzedItems);
    m_locationRow->setVisible(m_hasAnalyzedItems);
    // While the row around it is hidden this only marks the button; it appears together with its
    // row once the queue has analysed items.
    m_dateApply->setVisible(m_settings.extrapolateDates());
    m_locationApply->setVisible(m_settings.extrapolateCoordinates());
    // The text is not trimmed, so a hint of spaces alone still shows the clear button.
    m_clearHint->setVisible(!m_settings.locationHint().isEmpty());
}
