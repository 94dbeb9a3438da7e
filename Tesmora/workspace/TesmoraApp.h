#pragma once

class QApplication;
class QWidget;

// The application entry: sets up the dark appearance for the whole process and opens the one
// window whose content is a fresh main view.
class TesmoraApp {
public:
    TesmoraApp() = default;

    // Applies the dark Fusion palette and the style sheet; call once after the QApplication exists.
    static void applyAppearance(QApplication &app);
    // A new top-level window, not yet shown.
    static QWidget *makeWindow();

    int run(QApplication &app);
};
