/*
 * Keeps two line edits that together hold one position, and turns their text into a checked
 * reading. User edits and the end of editing pass through watch(), which may hand the text to
 * spreadPair(); code that fills the fields goes through setTexts(), which also clears the marks.
 * read() spreads a leftover pair first, then parses each field by itself and marks what fails.
 */
#include "Tesmora/queue/CoordinateFields.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const char *const kInvalid = "invalid";

// How many characters the edit from `before` to `after` put in at once.
qsizetype insertedLength(const QString &before, const QString &after)
{
    // Strips the common start and end, and counts what is left of `after`. From "48" to "48.85,
    // 2.29" the prefix is 2 and the suffix 0, so 9 characters went in.
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    // The suffix may not reach into the prefix. From "11" to "111" the prefix takes both
    // characters, leaving no room for a suffix, and the result is 1; unbounded, it would be -1.
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return after.size() - prefix - suffix;
}

} // namespace

CoordinateFields::CoordinateFields(QWidget *parent)
    : QWidget(parent)
    , m_latitude(new QLineEdit)
    , m_longitude(new QLineEdit)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_latitude->setObjectName(QStringLiteral("latitudeField"));
    m_longitude->setObjectName(QStringLiteral("longitudeField"));
    row->addWidget(column(QStringLiteral("Latitude"), m_latitude));
    row->addWidget(column(QStringLiteral("Longitude"), m_longitude));
    watch(m_latitude);
    watch(m_longitude);
}

QWidget *CoordinateFields::column(const QString &title, QLineEdit *field)
{
    auto *holder = new QWidget;
    auto *stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(Widgets::label(title, Typography::font(Typography::kCaption), Color::secondary()));
    field->setPlaceholderText(title);
    stack->addWidget(field);
    return holder;
}

void CoordinateFields::watch(QLineEdit *field)
{
    // The text before each edit, to tell a paste (many characters at once) from a keystroke.
    auto before = std::make_shared<QString>();
    // Qt emits textEdited ahead of textChanged for the same edit, so the slot below still compares
    // with the earlier text. textChanged also follows setText, which keeps `before` current when
    // code fills the field.
    connect(field, &QLineEdit::textChanged, this, [before](const QString &text) { *before = text; });
    connect(field, &QLineEdit::textEdited, this, [this, field, before](const QString &text) {
        mark(field, false);
        if (insertedLength(*before, text) > 1)
            spreadPair(text);
    });
    connect(field, &QLineEdit::editingFinished, this, [this, field] { spreadPair(field->text()); });
}

void CoordinateFields::setPosition(double latitude, double longitude)
{
    setTexts(TextFormats::coordinate(latitude), TextFormats::coordinate(longitude));
}

void CoordinateFields::setTexts(const QString &latitude, const QString &longitude)
{
    m_latitude->setText(latitude);
    m_longitude->setText(longitude);
    // setText does not emit textEdited, so the marks have to be cleared here.
    mark(m_latitude, false);
    mark(m_longitude, false);
}

bool CoordinateFields::spreadPair(const QString &text)
{
    // The indexing of pieces[1] below relies on parsePosition accepting only text with a comma in
    // it.
    if (!TextFormats::parsePosition(text))
        return false;
    const QStringList pieces = text.split(QLatin1Char(','));
    setTexts(pieces[0].trimmed(), pieces[1].trimmed());
    return true;
}

CoordinateFields::Reading CoordinateFields::read()
{
    // The latitude field goes first: a pair there overwrites the longitude field, which is tried
    // only otherwise.
    if (!spreadPair(m_latitude->text()))
        spreadPair(m_longitude->text());
    const QString latitudeText = m_latitude->text().trimmed();
    const QString longitudeText = m_longitude->text().trimmed();
    if (latitudeText.isEmpty() && longitudeText.isEmpty())
        return { true, std::nullopt };
    // Half a position is no position: the empty field is marked with the unreadable ones.
    const auto latitude = TextFormats::parseLatitude(latitudeText);
    const auto longitude = TextFormats::parseLongitude(longitudeText);
    mark(m_latitude, !latitude);
    mark(m_longitude, !longitude);
    // With both fields unreadable the focus goes to the latitude.
    if (!latitude || !longitude) {
        (latitude ? m_longitude : m_latitude)->setFocus(Qt::OtherFocusReason);
        return { false, std::nullopt };
    }
    return { true, TextFormats::Position { *latitude, *longitude } };
}

bool CoordinateFields::isMarked(const QLineEdit *field)
{
    return field->property(kInvalid).toBool();
}

void CoordinateFields::mark(QLineEdit *field, bool invalid)
{
    // A property never set reads as false, so a fresh field counts as unmarked.
    if (isMarked(field) == invalid)
        return;
    field->setProperty(kInvalid, invalid);
    // The style sheet draws the mark; it reads the property only when polished.
    field->style()->unpolish(field);
    field->style()->polish(field);
}
