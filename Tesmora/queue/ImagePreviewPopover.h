#pragma once

#include "Tesmora/presentation/Popover.h"

#include <QImage>
#include <QSize>
#include <QUrl>

class QLabel;
class QStackedLayout;
class PreviewCanvas;

// The zoomable preview of one image file. The file is decoded off the GUI thread each time the
// popover opens; until then it shows "Loading preview...", and "Preview unavailable" when the
// file cannot be read. The picture is fitted into a box of at most 1200 × 900 at 100%, and the
// zoom enlarges that box once: the box is what scrolls.
class ImagePreviewPopover : public Popover {
    Q_OBJECT

public:
    enum class State { loading, shown, unavailable };

    ImagePreviewPopover(const QUrl &fileURL, QWidget *anchor);

    static constexpr double kMinZoom = 0.25;
    static constexpr double kMaxZoom = 5.0;
    static constexpr double kZoomStep = 0.25;
    // The longest side decoded: enough for the largest box at the highest zoom without keeping
    // a camera's full picture in memory.
    static constexpr int kDecodeLimit = 4096;

    void zoomIn();
    void zoomOut();
    void resetZoom();

    State state() const { return m_state; }
    double zoomScale() const { return m_zoom; }
    QString zoomText() const;
    // The picture's own size (before the decode limit), and the layout's two sizes for it.
    QSize imageSize() const { return m_imageSize; }
    QSize boxSize() const;
    QSize scrollAreaMaximum() const;

    static QSize boxSize(QSize image, double zoom);
    static QSize scrollAreaMaximum(QSize image, double zoom);

    QLabel *fileNameLabel() const { return m_fileName; }
    QLabel *zoomLabel() const { return m_zoomLabel; }
    QLabel *messageLabel() const { return m_message; }
    QWidget *zoomOutButton() const { return m_zoomOut; }
    QWidget *zoomInButton() const { return m_zoomIn; }
    QWidget *resetButton() const { return m_reset; }
    QScrollArea *scrollArea() const { return m_scroll; }

Q_SIGNALS:
    void loaded();

private:
    void startLoading();
    void showImage(const QImage &image, QSize original);
    void applyZoom();

    QUrl m_fileURL;
    State m_state = State::loading;
    double m_zoom = 1.0;
    QSize m_imageSize;
    QLabel *m_fileName;
    QLabel *m_zoomLabel;
    QLabel *m_message;
    QWidget *m_zoomOut;
    QWidget *m_zoomIn;
    QWidget *m_reset;
    QWidget *m_loadingPage;
    QStackedLayout *m_pages;
    PopoverScrollArea *m_scroll;
    PreviewCanvas *m_canvas;
};
