#pragma once

class QApplication;
class QWidget;

// The application entry: sets up the dark appearance for the whole process and opens the one
// window whose content is a fresh main view.
class TesmoraApp {
public:
    TesmoraApp() = default;

    // Names the application: its settings folder, its window class and the desktop entry its
    // windows belong to, by which launchers match them. Call before any window is made.
    static void applyIdentity();
    // Applies the dark Fusion palette and the style sheet; call once after the QApplication exists.
    static void applyAppearance(QApplication &app);
    // A new top-level window, not yet shown.
    static QWidget *makeWindow();

    int run(QApplication &app);
};
