/*
 * Shows one image file in a popover with zoom controls, decoding it on a worker thread. The
 * constructor builds a loading page and a scrolling picture page, then starts the decode; its
 * answer comes back as a Decoded and either switches to the picture or changes the message on the
 * loading page. The zoom buttons change only m_zoom and then call applyZoom, which derives the
 * canvas and scroll area sizes from that factor and the picture's original size. Zooming therefore
 * never decodes again.
 */
#include "Tesmora/queue/ImagePreviewPopover.h"

#include "Tesmora/model/Color.h"
#include "Tesmora/platform/FutureDelivery.h"
#include "Tesmora/platform/ImageDecoder.h"
#include "Tesmora/platform/LocalPath.h"
#include "Tesmora/presentation/ActivitySpinner.h"
#include "Tesmora/presentation/Widgets.h"
#include "Tesmora/style/Typography.h"

#include <QFileInfo>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

// The picture fitted into its box, centred, proportions kept.
class PreviewCanvas : public QWidget {
public:
    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The canvas exists before the decode has answered, so until setImage is called there is
        // nothing to draw.
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A 300 × 100 image on a 600 × 400 canvas becomes 600 × 200 and is drawn 100 pixels from
        // the top, leaving equal bands above and below.
        QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

namespace {

// What the worker hands back: the picture as decoded, perhaps reduced, and the size it had before
// the reduction.
struct Decoded {
    QImage image;
    QSize original;
};

} // namespace

ImagePreviewPopover::ImagePreviewPopover(const QUrl &fileURL, QWidget *anchor)
    : Popover(anchor)
    , m_fileURL(fileURL)
{
    setObjectName(QStringLiteral("imagePreview"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 16, 10);
    m_fileName = Widgets::label(QFileInfo(fileURL.toLocalFile()).fileName(),
        Typography::font(Typography::kHeadline, QFont::Bold), Color::white());
    m_fileName->setObjectName(QStringLiteral("previewFileName"));
    // One line: a long name is cut by the width, never wrapped.
    m_fileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fileName->setMinimumWidth(120);
    row->addWidget(m_fileName, 1);
    auto *controls = new QHBoxLayout;
    controls->setSpacing(8);
    QPushButton *out = Widgets::symbolButton(QStringLiteral("minus.magnifyingglass"), Color::secondary(), 14);
    out->setToolTip(QStringLiteral("Zoom out"));
    m_zoomLabel = Widgets::label({}, QFont(QStringLiteral("monospace"), 11), Color::secondary());
    m_zoomLabel->setFixedWidth(40);
    m_zoomLabel->setAlignment(Qt::AlignCenter);
    QPushButton *in = Widgets::symbolButton(QStringLiteral("plus.magnifyingglass"), Color::secondary(), 14);
    in->setToolTip(QStringLiteral("Zoom in"));
    QPushButton *reset = Widgets::symbolButton(QStringLiteral("arrow.counterclockwise"), Color::secondary(), 12);
    reset->setToolTip(QStringLiteral("Reset zoom"));
    controls->addWidget(out);
    controls->addWidget(m_zoomLabel);
    controls->addWidget(in);
    controls->addWidget(reset);
    row->addLayout(controls);
    m_zoomOut = out;
    m_zoomIn = in;
    m_reset = reset;
    column->addWidget(header);
    column->addWidget(Widgets::divider(0.1));

    auto *pages = new QWidget;
    m_pages = new QStackedLayout(pages);
    m_loadingPage = new QWidget;
    m_loadingPage->setFixedSize(300, 300);
    m_loadingPage->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 0.85);"));
    auto *loading = new QVBoxLayout(m_loadingPage);
    loading->setSpacing(8);
    loading->addStretch(1);
    auto *spinner = new ActivitySpinner(16);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    m_message = Widgets::label(
        QStringLiteral("Loading preview..."), Typography::font(Typography::kCaption), Color::secondary());
    m_message->setObjectName(QStringLiteral("previewMessage"));
    loading->addWidget(m_message, 0, Qt::AlignHCenter);
    loading->addStretch(1);
    m_pages->addWidget(m_loadingPage);

    m_scroll = new PopoverScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background-color: rgba(0, 0, 0, 0.85); }"));
    m_scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    m_canvas = new PreviewCanvas;
    m_scroll->setWidget(m_canvas);
    // The canvas must keep the fixed size applyZoom gives it; a resizable one would be fitted to
    // the viewport instead of following the zoom.
    m_scroll->setWidgetResizable(false);
    m_pages->addWidget(m_scroll);
    column->addWidget(pages);

    connect(out, &QPushButton::clicked, this, &ImagePreviewPopover::zoomOut);
    connect(in, &QPushButton::clicked, this, &ImagePreviewPopover::zoomIn);
    connect(reset, &QPushButton::clicked, this, &ImagePreviewPopover::resetZoom);
    m_zoomLabel->setText(zoomText());
    // Spinner and its row hide once there is an answer either way.
    connect(this, &ImagePreviewPopover::loaded, spinner, [this, spinner] { spinner->setVisible(false); });
    // Comes last because the answer's handler uses the message label, the pages and the canvas
    // built above.
    startLoading();
}

void ImagePreviewPopover::startLoading()
{
    const QString path = LocalPath::text(m_fileURL);
    // The path is captured by value, so the worker never touches the popover, which may be gone
    // before the decode ends.
    QFuture<Decoded> future = QtConcurrent::run([path] {
        Decoded decoded;
        // The callback is given the picture's full size, records it and returns the size to decode
        // to. If it is not called, original stays invalid and showImage falls back to the decoded
        // image's size.
        decoded.image = ImageDecoder::decode(path, [&decoded](QSize size) {
            decoded.original = size;
            return ImageDecoder::fitted(size, kDecodeLimit);
        });
        return decoded;
    });
    // The popover is the context: closed (deleted) before the decode ends, nothing is shown.
    deliverTo(this, future, [this](const Decoded &decoded) {
        if (decoded.image.isNull()) {
            // The loading page stays the current one here; only its message changes. The state
            // keeps applyZoom from laying out a picture that does not exist.
            m_state = State::unavailable;
            m_message->setText(QStringLiteral("Preview unavailable"));
        } else {
            showImage(decoded.image, decoded.original);
        }
        // Emitted for success and failure alike, after the state is set, so a listener can read
        // state() to tell which it was.
        Q_EMIT loaded();
    });
}

void ImagePreviewPopover::showImage(const QImage &image, QSize original)
{
    m_state = State::shown;
    // Sizes in device-independent pixels, as the picture reports them.
    m_imageSize = original.isValid() ? original : image.size();
    m_canvas->setImage(image);
    m_pages->setCurrentWidget(m_scroll);
    applyZoom();
}

QString ImagePreviewPopover::zoomText() const
{
    // int() cuts off decimals, and a product such as 0.29 * 100 is stored just below 29; the tiny
    // addition keeps it from being shown as 28%.
    return QString::number(int(m_zoom * 100 + 1e-9)) + QLatin1Char('%');
}

QSize ImagePreviewPopover::boxSize(QSize image, double zoom)
{
    // The picture fitted into the capped box, then the box zoomed: one magnification only.
    const QSizeF capped(std::min(image.width(), 1200), std::min(image.height(), 900));
    // An image of 3000 × 4000 is capped to 1200 × 900 and fitted as 675 × 900, so zoom 2.0 gives
    // 1350 × 1800. One of 200 × 100 is below both caps and keeps its own size at 100%.
    const QSizeF fitted = QSizeF(image).scaled(capped, Qt::KeepAspectRatio);
    return { int(std::lround(fitted.width() * zoom)), int(std::lround(fitted.height() * zoom)) };
}

QSize ImagePreviewPopover::scrollAreaMaximum(QSize image, double zoom)
{
    // Works from the full image size, not from the fitted box. A 200 × 100 image at 100% gets the
    // minimum of 400 × 300, and a 4000 × 3000 one at 25% gets 1000 × 750 around a box of 300 ×
    // 225.
    return { std::clamp(int(std::lround(image.width() * zoom)), 400, 1200),
        std::clamp(int(std::lround(image.height() * zoom)), 300, 900) };
}

QSize ImagePreviewPopover::boxSize() const
{
    return boxSize(m_imageSize, m_zoom);
}

QSize ImagePreviewPopover::scrollAreaMaximum() const
{
    return scrollAreaMaximum(m_imageSize, m_zoom);
}

void ImagePreviewPopover::zoomIn()
{
    // At the limit the factor simply stays where it is, so further clicks have no effect beyond
    // laying out the same size again.
    m_zoom = std::min(m_zoom + kZoomStep, kMaxZoom);
    applyZoom();
}

void ImagePreviewPopover::zoomOut()
{
    m_zoom = std::max(m_zoom - kZoomStep, kMinZoom);
    applyZoom();
}

void ImagePreviewPopover::resetZoom()
{
    m_zoom = 1.0;
    applyZoom();
}

void ImagePreviewPopover::applyZoom()
{
    // The label follows the zoom even before the picture is there. A factor chosen while loading
    // is kept in m_zoom and takes effect when showImage calls this method.
    m_zoomLabel->setText(zoomText());
    if (m_state != State::shown)
        return;
    const QSize box = boxSize();
    m_canvas->setFixedSize(box);
    // The area takes its largest size (content centred in it), and room for a scroll bar
    // where the box is larger.
    QSize area = scrollAreaMaximum();
    const int bar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A box too wide brings a horizontal bar, which takes height, and one too tall a vertical bar,
    // which takes width; hence the crossed dimensions. For a 4000 × 3000 image at 200% the box is
    // 2400 × 1800 and the area 1200 × 900, so both sides grow by one bar.
    if (box.width() > area.width())
        area.rheight() += bar;
    if (box.height() > area.height())
        area.rwidth() += bar;
    // The popover sizes and places itself again once the layout asks for this.
    m_scroll->setWantedSize(area);
}
