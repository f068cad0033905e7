// Streams a large generated file from a local HTTP server through YtdlpManager::downloadFile with
// checksum verification, and prints the throughput and how much the process's peak memory grew.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>

#include "download/YtdlpManager.h"

namespace {

// 256 KiB, so each megabyte asked for is four chunks and the default of 512 makes 2048.
constexpr qint64 chunkSize = 256 * 1024;

// The content depends on the index alone, so the hash loop in main() and the server make identical
// bytes without either holding the file. The letter repeats every 26 chunks, but the first byte
// then differs: chunks 0 and 26 are both filled with 'a' and start with 0 and 26.
QByteArray chunk(qint64 index)
{
    QByteArray c(chunkSize, char('a' + index % 26));
    c[0] = char(index & 0xff);
    return c;
}

// Reads the kernel's high-water mark of resident memory, which exists only where /proc does; -1
// means it could not be read. A line such as "VmHWM:   12345 kB" loses its six-character label, is
// trimmed and cut at the space, which leaves 12345.
qint64 peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Serves `chunks` chunks per request, writing the next one only when the socket's buffer drains.
class StreamingServer : public QTcpServer {
public:
    explicit StreamingServer(qint64 chunks) : total(chunks)
    {
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                // Both lambdas below share this counter, one per connection: -1 until a request
                // arrives, then the index of the next chunk to send.
                auto sent = std::make_shared<qint64>(-1);
                // The request is thrown away unparsed, so any path gets the same file. The first
                // bytes to arrive start the answer, and later ones are ignored so that the header
                // is not sent twice.
                connect(s, &QTcpSocket::readyRead, s, [this, s, sent] {
                    s->readAll();
                    if (*sent >= 0)
                        return;
                    *sent = 0;
                    // Writing the header also starts the body: the bytesWritten it causes sends
                    // chunk 0, and each later one keeps the chain going.
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(total * chunkSize)
                             + "\r\nConnection: close\r\n\r\n");
                });
                connect(s, &QTcpSocket::bytesWritten, s, [this, s, sent] {
                    // With more than 1 MiB still waiting nothing is added; a later bytesWritten
                    // tries again. This keeps the server's own buffer out of the memory figure, as
                    // it runs in the measured process.
                    if (s->bytesToWrite() > 4 * chunkSize)
                        return;
                    if (*sent < total)
                        s->write(chunk((*sent)++));
                    else if (s->bytesToWrite() == 0)
                        s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    qint64 total;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Sends the standard paths to Qt's test locations, so the run stays out of the user's real
    // data folders.
    QStandardPaths::setTestModeEnabled(true);
    qint64 megabytes = 512;
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--megabytes"));
    if (at >= 0 && at + 1 < args.size())
        megabytes = args.at(at + 1).toLongLong();
    const qint64 chunks = megabytes * 1024 * 1024 / chunkSize;

    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashed one chunk at a time and before the first memory reading, so this work is not counted
    // as growth.
    for (qint64 i = 0; i < chunks; ++i)
        hash.addData(chunk(i));
    const QString expected = QString::fromLatin1(hash.result().toHex());

    StreamingServer server(chunks);
    // Port 0 lets the system pick a free port, which serverPort() gives back for the URL.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString dest = dir.path() + QStringLiteral("/ffmpeg-download.tar.xz");
    const QString url = QStringLiteral("http://127.0.0.1:%1/big").arg(server.serverPort());

    // The mark never falls, so the difference shows only what goes beyond the peak reached before
    // the download.
    const qint64 rssBefore = peakRssKb();
    QElapsedTimer timer;
    timer.start();
    YtdlpManager manager;
    QString error;
    // The server lives on this same thread, so it can answer only while this call lets the event
    // loop run.
    const bool ok = manager.downloadFile(url, dest, error, expected);
    const qint64 ms = timer.elapsed();
    const qint64 rssAfter = peakRssKb();
    if (!ok) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("downloadFile with SHA-256 check: %lld MB in %lld ms (%.0f MB/s)\n", (long long)megabytes,
                (long long)ms, ms > 0 ? megabytes * 1000.0 / ms : 0.0);
    std::printf("peak memory growth: %lld KB (target: under 65536 KB whatever the file size)\n",
                (long long)(rssAfter - rssBefore));
    return 0;
}
