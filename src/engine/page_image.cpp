/*
 * Turns page files, JPEG or PNG, into images, checking the bytes before a decoder sees them. A
 * path is read whole into memory, the signature picks the walker for the format, and the walker
 * finds the dimensions and the end of the file without decoding a pixel. Only bytes that pass are
 * stored in the PageFile with their size, and decoding works from that copy, so the file is not
 * opened a second time. Failures come back as a false, null or invalid result, with a reason where
 * the caller takes one.
 */
#include "page_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned char JPEG_SIGNATURE[] = {0xFF, 0xD8, 0xFF};
const unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

quint32 be16(const unsigned char* p) { return quint32(p[0]) << 8 | p[1]; }
// The halves are already unsigned 32-bit, so the shift by 16 can't overflow a signed int: bytes 00
// 00 01 2C give 300.
quint32 be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

QString system_reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Walks a JPEG's segments from the start of image to its end marker. The
// frame header gives the size; the end marker proves the file whole (bytes
// after it are ignored, as every decoder does).
bool check_jpeg(const unsigned char* p, size_t n, QSize* size, QString* reason)
{
    // Starts past the two-byte start marker, which the caller has matched. `size` is filled as
    // soon as a frame header is met, so it may be set even when the walk later fails.
    size_t i = 2;
    bool sized = false;
    while (i + 1 < n) {
        if (p[i] != 0xFF) {
            *reason = QStringLiteral("JPEG 구조가 손상되었습니다");
            return false;
        }
        const unsigned char marker = p[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9) {
            if (!sized) {
                *reason = QStringLiteral("JPEG에 프레임 정보가 없습니다");
                return false;
            }
            return true;
        }
        // These markers stand alone, with no length field after them; reading one would skip over
        // real data.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 4 > n)
            break;
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // ends at 20.
        const size_t length = be16(p + i + 2);
        if (length < 2) {
            *reason = QStringLiteral("JPEG 구조가 손상되었습니다");
            return false;
        }
        // C4, C8 and CC lie in the frame range but aren't frame headers, so their bytes must not
        // be read as a size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && !sized) {
            // Height sits at offset 5 and width at 7, so the header must reach 9 bytes from the
            // marker; a shorter one ends in the truncation message.
            if (i + 9 > n || length < 7)
                break;
            *size = QSize(int(be16(p + i + 7)), int(be16(p + i + 5)));
            sized = true;
        }
        i += 2 + length;
        if (marker == 0xDA) {
            // Entropy-coded data up to the next marker that is neither a
            // stuffed byte nor a restart.
            for (;;) {
                const void* ff = i < n ? std::memchr(p + i, 0xFF, n - i) : nullptr;
                if (!ff) {
                    i = n;
                    break;
                }
                i = size_t(static_cast<const unsigned char*>(ff) - p);
                if (i + 1 >= n) {
                    i = n;
                    break;
                }
                const unsigned char next = p[i + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                    // After FF FF only one byte is skipped, because the second FF may itself begin
                    // a marker.
                    i += next == 0xFF ? 1 : 2;
                    continue;
                }
                break;
            }
        }
    }
    *reason = QStringLiteral("파일이 중간에 잘렸습니다 (JPEG 끝 표식이 없습니다)");
    return false;
}

// Walks a PNG's chunks to IEND; the header chunk gives the size.
bool check_png(const unsigned char* p, size_t n, QSize* size, QString* reason)
{
    size_t i = sizeof PNG_SIGNATURE;
    // The header chunk must come first with exactly 13 data bytes, which makes 29 bytes the least
    // that can be read here.
    if (n < i + 8 + 13 || std::memcmp(p + i + 4, "IHDR", 4) != 0 || be32(p + i) != 13) {
        *reason = QStringLiteral("PNG 머리 부분이 손상되었습니다");
        return false;
    }
    const quint32 width = be32(p + i + 8), height = be32(p + i + 12);
    // Larger values would turn negative as int; within this limit the product of both sides also
    // fits in qint64.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        *reason = QStringLiteral("PNG 머리 부분이 손상되었습니다");
        return false;
    }
    *size = QSize(int(width), int(height));
    while (i + 8 <= n) {
        const size_t length = be32(p + i);
        if (std::memcmp(p + i + 4, "IEND", 4) == 0)
            return true;
        if (length > n)
            break;
        // Length, type and checksum take 12 bytes around the data, so the header chunk at 8 leads
        // to 33. Checksums are not compared.
        i += 12 + length;
    }
    *reason = QStringLiteral("파일이 중간에 잘렸습니다 (PNG 끝 부분이 없습니다)");
    return false;
}

} // namespace

// `reason` must not be null. The format is set once a signature matches, even if the check then
// fails, while size and bytes are set only on success.
bool check_page_bytes(const QByteArray& bytes, PageFile* file, QString* reason)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t n = size_t(bytes.size());
    QSize size;
    bool whole = false;
    if (n >= sizeof JPEG_SIGNATURE && std::memcmp(p, JPEG_SIGNATURE, sizeof JPEG_SIGNATURE) == 0) {
        whole = check_jpeg(p, n, &size, reason);
        file->format = "jpeg";
    } else if (n >= sizeof PNG_SIGNATURE && std::memcmp(p, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        whole = check_png(p, n, &size, reason);
        file->format = "png";
    } else {
        file->unknown_format = n > 0;
        *reason = n == 0 ? QStringLiteral("빈 파일입니다") : QStringLiteral("JPEG나 PNG 이미지가 아닙니다");
        return false;
    }
    // A size beyond the bound is the reason to give, whole file or not:
    // a bomb needs no more than its header.
    if (!whole && !(qint64(size.width()) * size.height() > MAX_PAGE_PIXELS))
        return false;
    // A PNG header with a zero side gets through its walker and is turned down here.
    if (size.width() <= 0 || size.height() <= 0) {
        *reason = QStringLiteral("이미지 크기가 0입니다 (%1 x %2)").arg(size.width()).arg(size.height());
        return false;
    }
    if (qint64(size.width()) * size.height() > MAX_PAGE_PIXELS) {
        *reason = QStringLiteral("이미지가 너무 큽니다 (%1 x %2 화소, 최대 %3 화소)")
                      .arg(size.width())
                      .arg(size.height())
                      .arg(QLocale(QLocale::English).toString(MAX_PAGE_PIXELS));
        return false;
    }
    file->size = size;
    file->bytes = bytes;
    return true;
}

bool read_page_file(const QString& path, PageFile* file, QString* reason)
{
    // Non-blocking, so that opening a FIFO returns at once; what it is
    // is then asked of the open file itself, not of the name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = system_reason(errno);
        return false;
    }
    QByteArray bytes;
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        *reason = system_reason(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *reason = S_ISDIR(st.st_mode) ? QStringLiteral("폴더입니다") : QStringLiteral("일반 파일이 아닙니다");
    } else if (st.st_size > MAX_PAGE_FILE_BYTES) {
        *reason = QStringLiteral("파일이 너무 큽니다 (%1 바이트)").arg(qint64(st.st_size));
    } else {
        // Room is made for the size seen at opening, so bytes appended later are not read.
        bytes.resize(int(st.st_size));
        qint64 done = 0;
        ok = true;
        while (done < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *reason = system_reason(errno);
                ok = false;
                break;
            }
            if (got == 0) { // shrank under us
                // The shortened bytes still go through the check, which decides whether the image
                // is whole.
                bytes.resize(int(done));
                break;
            }
            done += got;
        }
    }
    ::close(fd);
    return ok && check_page_bytes(bytes, file, reason);
}

QImage decode_page_file(const PageFile& file, QString* reason)
{
    return decode_page_file_scaled(file, QSize(), reason);
}

QImage decode_page_file_scaled(const PageFile& file, const QSize& size, QString* reason)
{
    QBuffer buffer;
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, file.format);
    // The decoder is the one the signature chose; the content can't switch it to another.
    reader.setAutoDetectImageFormat(false);
    // Orientation metadata is not applied, so width and height stay in the order the header gave.
    reader.setAutoTransform(false);
    // An invalid size, as decode_page_file passes, leaves the image unscaled.
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull() && reason)
        *reason = reader.errorString();
    return image;
}

QImage load_page_image(const QString& path, QString* reason)
{
    QString why;
    PageFile file;
    QImage image;
    if (read_page_file(path, &file, &why))
        image = decode_page_file(file, &why);
    // On success this clears the caller's text, since `why` is still empty.
    if (reason)
        *reason = why;
    return image;
}

// Reads and checks the entire file, so a truncated image gives an invalid size even when its
// header is readable.
QSize page_image_size(const QString& path)
{
    PageFile file;
    QString reason;
    return read_page_file(path, &file, &reason) ? file.size : QSize();
}
