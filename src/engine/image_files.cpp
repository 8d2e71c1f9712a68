#include "image_files.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary files are named ".<final name>.<8 hex digits>.tmp" and held
// under an exclusive lock while they are written, so that a later run can
// tell a killed run's leftovers from a file being written right now.
const QRegularExpression& temp_name_re()
{
    static const QRegularExpression re(QStringLiteral("^\\..+\\.[0-9a-f]{8}\\.tmp$"));
    return re;
}

} // namespace

// The writer format for a file extension (no dot, any case): "jpeg" for
// jpg/jpeg, otherwise the extension itself when Qt can write it; empty
// when nothing can.
QByteArray writer_format(const QString& extension)
{
    const QByteArray ext = extension.toLower().toLatin1();
    if (ext == "jpg" || ext == "jpeg")
        return "jpeg";
    if (!ext.isEmpty() && QImageWriter::supportedImageFormats().contains(ext))
        return ext;
    return {};
}

// Writes `image` to `path` through a temporary file in the same folder that
// is renamed over the name only when complete, so a failed write never
// leaves a truncated file behind. A symbolic link of that name is replaced,
// not followed. The file is not synced to disk (QSaveFile would, at a few
// milliseconds a file): the images can always be made again, and a crash
// leaves either the old file or the new one under the name. The image
// should carry its density already; setting it here would copy the pixels.
//
// The image is encoded in memory first: an encoder whose output fails
// midway (a full disk) reports only "Unknown error", while the file's own
// write names the system's reason.
bool write_image(const QImage& image, const QString& path, const QByteArray& format, int quality, int ppi,
                 QString* reason)
{
    const int dots_per_meter = qRound(ppi / 0.0254);
    QImage copy;
    const QImage* out = &image;
    if (image.dotsPerMeterX() != dots_per_meter || image.dotsPerMeterY() != dots_per_meter) {
        copy = image;
        copy.setDotsPerMeterX(dots_per_meter);
        copy.setDotsPerMeterY(dots_per_meter);
        out = &copy;
    }

    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (format == "jpeg")
            writer.setQuality(quality);
        if (!writer.write(*out)) {
            *reason = writer.errorString();
            return false;
        }
    }

    const QFileInfo target(path);
    QFile file;
    for (int attempt = 0; !file.isOpen(); ++attempt) {
        file.setFileName(target.dir().filePath(QStringLiteral(".%1.%2.tmp")
                                                   .arg(target.fileName())
                                                   .arg(QRandomGenerator::global()->generate(), 8, 16,
                                                        QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && (file.exists() ? attempt >= 100 : true)) {
            *reason = file.errorString();
            return false;
        }
    }
    ::flock(file.handle(), LOCK_EX);
    // A file being replaced keeps its permissions, as with QSaveFile.
    if (target.isFile() && !target.isSymLink())
        file.setPermissions(target.permissions());
    // Written with write(2): Qt's file reports a short write on a full
    // disk as "Unknown error", while errno names the reason.
    bool written = true;
    for (qint64 done = 0; done < encoded.size();) {
        const ssize_t n = ::write(file.handle(), encoded.constData() + done, size_t(encoded.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            written = false;
            break;
        }
        done += n;
    }
    file.close();
    if (!written) {
        file.remove();
        return false;
    }
    // rename(2) replaces the name itself, a symbolic link included.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        file.remove();
        return false;
    }
    return true;
}

// Splits a page file name at its last dot; leading dots belong to the base
// (".png" has no extension). The extension keeps its dot and case.
void split_name(const QString& name, QString* base, QString* extension)
{
    int first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.'))
        ++first;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first) {
        *base = name;
        extension->clear();
    } else {
        *base = name.left(dot);
        *extension = name.mid(dot);
    }
}

int remove_stale_temp_files(const QString& dir_path)
{
    int removed = 0;
    QDirIterator it(dir_path, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (!temp_name_re().match(it.fileName()).hasMatch())
            continue;
        const QByteArray name = QFile::encodeName(it.filePath());
        // Never through a link, never anything but a regular file.
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // A writer alive holds its lock; a killed one held it until it died.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::unlink(name.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

QString CropNamer::next(const QString& page_name, int k, int n)
{
    QString base, extension;
    split_name(page_name, &base, &extension);
    const QString numbered = base + QLatin1Char('-') + QString::number(k);
    const QString first = n == 1 ? base + extension : numbered + extension;
    auto counter = counters.constFind(first);
    if (counter == counters.constEnd()) {
        counters.insert(first, 1);
        return first;
    }
    // A derived name may itself be taken already (a third page of the same
    // name, or page names that look derived): count on until it is new in
    // this export.
    int version = *counter + 1;
    QString name = numbered + QLatin1Char('_') + QString::number(version) + extension;
    while (counters.contains(name))
        name = numbered + QLatin1Char('_') + QString::number(++version) + extension;
    counters.insert(name, version);
    return name;
}
