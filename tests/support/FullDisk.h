#pragma once

#include <QString>

namespace TestSupport {

// A small disk of its own mounted on a folder the test made, which fill() fills to the last byte:
// a tmpfs in a mount namespace of the calling thread alone, so that nothing outside this thread
// sees it. Making one takes root (and a machine that lets it mount); active() says whether it was
// made and reason() why not. On destruction it is unmounted and the thread goes back to the
// namespace it was in.
class FullDisk {
public:
    FullDisk(const QString &folder, qint64 bytes);
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool active() const { return mounted; }
    QString reason() const { return why; }
    // Takes whatever room is left, down to the last page; true when nothing more can be written.
    bool fill();
    // Gives back the room fill() took.
    bool release();

private:
    QString folder;
    QString filler;
    int formerNamespace = -1;
    bool mounted = false;
    QString why;
};

} // namespace TestSupport
