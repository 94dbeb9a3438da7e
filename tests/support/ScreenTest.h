#pragma once

#include "Tesmora/model/AppSettings.h"
#include "Tesmora/platform/MemoryCredentialStore.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestableManager.h"

#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class QLineEdit;
class QWidget;

// What a screen's test starts from: the engine test double with an empty queue, settings over a
// private store with an in-memory key store, dialogs answered by the test, and a folder for real
// image files.
class ScreenTest : public ::testing::Test {
protected:
    ScreenTest();

    // Real JPEG photos of distinct colours in the fixture's folder ("IMG_0000.jpg", ...), as
    // queue items in that order with `status`.
    QList<ImageItem> photos(int count, ProcessStatus status = ProcessStatus::pending);
    // One such photo under `name`, of `size`.
    ImageItem photo(const QString &name, ProcessStatus status = ProcessStatus::pending, QSize size = { 320, 240 });

    // Shows `widget` as a window of `size` and waits until it is exposed.
    static void showOnScreen(QWidget &widget, QSize size = { 1100, 720 });
    // Replaces the text of `field` as a user would: select all, delete, type `text` (ASCII).
    static void retype(QLineEdit *field, const QString &text);
    // Runs what the event loop has waiting: scripted answers, queued updates, late deletions.
    static void settle();

    QTemporaryDir dir;
    MemoryCredentialStore credentials;
    QSettings store;
    AppSettings settings;
    ScriptedDialogs dialogs;
    // Last, so it goes first: its workers use the settings until it has gone.
    TestableManager manager;
};
