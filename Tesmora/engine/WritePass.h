#pragma once

#include "Tesmora/engine/OutputNaming.h"
#include "Tesmora/model/AppSettings.h"
#include "Tesmora/model/FilenamePattern.h"
#include "Tesmora/model/ImageItem.h"
#include "Tesmora/model/Outcome.h"
#include "Tesmora/model/ProcessingMode.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>

// One write pass of the engine: the items it writes, the output settings read as it started,
// and the writing of one item, which runs on the engine's writer thread.
class WritePass {
public:
    // The output settings, read once as the pass starts.
    struct Output {
        bool overwriteOriginals = false;
        // Byte for byte, as the file system knows it. Empty: beside the source.
        QByteArray folderPath;
        FilenamePattern pattern = FilenamePattern::original;
    };

    WritePass(quint64 generation, QList<QUuid> ids, Output output, AppSettings *settings,
        QList<OutputDestinations::Owner> queue);

    // A file handed to the writer whose result has not come back: its item, and its place
    // among the pass's ids.
    struct Handed {
        QUuid id;
        qsizetype position;
    };

    quint64 generation() const { return m_generation; }
    const QList<QUuid> &ids() const { return m_ids; }
    // The place of the next id to hand over.
    qsizetype next() const { return m_next; }
    void advance() { ++m_next; }
    void rewindTo(qsizetype position) { m_next = position; }
    bool isDone() const { return m_next >= m_ids.size(); }
    // Oldest first: the files handed to the writer whose results the GUI thread has not taken
    // in. The writer goes from one to the next without waiting for it; those it has not begun
    // can be taken back.
    QList<Handed> &handed() { return m_handed; }
    // Where `id` stands among the files handed to the writer, or -1.
    qsizetype handedAt(const QUuid &id) const;
    // The item last shown `writing`: the oldest handed file when the screen was told of it.
    const QUuid &shownWriting() const { return m_shownWriting; }
    void setShownWriting(const QUuid &id) { m_shownWriting = id; }

    // How many files the writer is handed ahead, and after how many it tells the GUI thread of
    // their results while more follow: enough that the writer never waits for the GUI thread to
    // take in a batch, which is a few milliseconds of work.
    static constexpr qsizetype writerLead = 48;
    static constexpr qsizetype resultBatch = 16;
    const Output &output() const { return m_output; }
    // Read anew for each image; the last one seen if the settings have gone.
    ProcessingMode processingMode();
    // Shared with the writer thread, which alone uses it while the pass runs.
    const std::shared_ptr<OutputDestinations> &destinations() const { return m_destinations; }

    // Writes the item's date and position (or removes them) as the mode and its switches say
    // into the destination the output settings give. Off the GUI thread; blocking.
    static Outcome<QUrl> writeSingleItem(
        const ImageItem &item, const Output &output, ProcessingMode mode, OutputDestinations &destinations);

    // Whether two records of one image give the same output: the values and switches a write
    // reads are equal.
    static bool writesTheSame(const ImageItem &a, const ImageItem &b);

    static constexpr int writeFailedCode = 6;
    static QString writeFailedText() { return QStringLiteral("Failed to compile/save final image metadata"); }

private:
    quint64 m_generation;
    QList<QUuid> m_ids;
    qsizetype m_next = 0;
    QList<Handed> m_handed;
    QUuid m_shownWriting;
    Output m_output;
    QPointer<AppSettings> m_settings;
    ProcessingMode m_lastMode = ProcessingMode::both;
    std::shared_ptr<OutputDestinations> m_destinations;
};
