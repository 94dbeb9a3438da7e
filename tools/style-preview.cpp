// Design-time preview of the visual style: the product logo still and turning, cards with and
// without the hover outline, the pin, the aperture and the maker's mark. With `--grab FILE` it
// writes the preview as a PNG at twice the scale and quits, for review without a display.
#include "Tesmora/model/Color.h"
#include "Tesmora/style/AperturePattern.h"
#include "Tesmora/style/CardHoverModifier.h"
#include "Tesmora/style/GlassCard.h"
#include "Tesmora/style/MapPinShape.h"
#include "Tesmora/style/ShapeWidget.h"
#include "Tesmora/style/SymbolIcon.h"
#include "Tesmora/style/TalvekLogoShape.h"
#include "Tesmora/style/TesmoraLogoView.h"
#include "Tesmora/style/Typography.h"
#include "Tesmora/style/VisualEffectView.h"
#include "Tesmora/workspace/TesmoraApp.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

// Adapter that gives AperturePattern, which paints through a QPainter into a rectangle, a widget
// the grid can place and size.
class AperturePreview : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The inset leaves a margin of 4 on each side, so the 72 by 72 widget made in main gives
        // the pattern a 64 by 64 area.
        AperturePattern(Color::white()).paint(painter, QRectF(rect()).adjusted(4, 4, -4, -4));
    }
};

// Builds a fixed-size sample card and returns it without a parent. The caller must place it in a
// layout or otherwise own it; in main, adding it to the grid makes it a child of the window.
QWidget *card(const QString &title, const QString &icon, bool hover)
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *glyph = new QLabel;
    glyph->setPixmap(SymbolIcon::pixmap(icon, Color::cyan(), 18, 2));
    auto *label = new QLabel(title);
    label->setFont(Typography::font(Typography::kBody, QFont::DemiBold));
    header->addWidget(glyph);
    header->addWidget(label, 1);
    layout->addLayout(header);
    auto *note = new QLabel(QStringLiteral("A note in the secondary colour."));
    note->setFont(Typography::font(10));
    note->setProperty("textRole", QStringLiteral("secondary"));
    layout->addWidget(note);
    auto *c = new GlassCard(content, nullptr);
    c->setFixedSize(260, 110);
    if (hover)
        glassCardHoverEffect(c);
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object must exist before any widget. Being declared before the window, it is
    // also destroyed after it.
    QApplication app(argc, argv);
    TesmoraApp::applyAppearance(app);

    VisualEffectView window(VisualEffectView::Material::underWindowBackground,
        VisualEffectView::BlendingMode::behindWindow, VisualEffectView::State::active);
    auto *grid = new QGridLayout(&window);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(20);
    grid->addWidget(new TesmoraLogoView(false, 64), 0, 0);
    auto *turning = new TesmoraLogoView(true, 64);
    grid->addWidget(turning, 0, 1);
    grid->addWidget(new TesmoraLogoView(false, 128), 0, 2);
    auto *pin = new ShapeWidget(&MapPinShape::path, TesmoraLogoView::cyanColor());
    pin->setFixedSize(48, 72);
    grid->addWidget(pin, 0, 3);
    auto *aperture = new AperturePreview;
    aperture->setFixedSize(72, 72);
    grid->addWidget(aperture, 0, 4);
    auto *mark = new ShapeWidget(&TalvekLogoShape::path, Color::secondary());
    mark->setFixedSize(160, 160);
    grid->addWidget(mark, 0, 5);

    QWidget *plain = card(QStringLiteral("Plain card"), QStringLiteral("sparkles"), false);
    QWidget *outlined = card(QStringLiteral("Card with hover outline"), QStringLiteral("globe"), true);
    QWidget *hovered = card(QStringLiteral("Pointer over the card"), QStringLiteral("heart.fill"), true);
    // Each card spans two of the six columns that the top row fills singly, so three cards cover
    // 0-1, 2-3 and 4-5.
    grid->addWidget(plain, 1, 0, 1, 2);
    grid->addWidget(outlined, 1, 2, 1, 2);
    grid->addWidget(hovered, 1, 4, 1, 2);
    window.show();

    // Hand-made enter event, so this card gets its pointer-over state without a real pointer.
    // sendEvent delivers it before returning, ahead of the event loop; the middle card has the
    // same effect but no event, for comparison.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(hovered, &enter);

    const QStringList args = app.arguments();
    const int grab = int(args.indexOf(QStringLiteral("--grab")));
    // indexOf gives -1 when the option is absent, and index 0 is the program name. With "--grab"
    // as the last argument, 1 + 1 < 2 fails and the preview just stays open.
    if (grab > 0 && grab + 1 < args.size()) {
        const QString file = args[grab + 1];
        // The timer fires only once exec runs, leaving 800 ms for the window to settle. The file
        // name is copied because it goes out of scope first; the window outlives the loop, so a
        // reference is enough.
        QTimer::singleShot(800, &app, [&window, file] {
            QPixmap pixmap(window.size() * 2);
            // Keeps the logical size equal to the window's while doubling the pixels: a 900 by 400
            // window gives 1800 by 800, drawn sharply rather than enlarged.
            pixmap.setDevicePixelRatio(2);
            // A new pixmap holds undefined pixels, so it is cleared before rendering.
            pixmap.fill(Qt::transparent);
            window.render(&pixmap);
            pixmap.save(file);
            QApplication::quit();
        });
    }
    return app.exec();
}
