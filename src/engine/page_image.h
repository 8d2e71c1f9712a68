#pragma once

// Page image files as every part of the tool reads them. A file's name says
// nothing about its content: only regular files are opened (a FIFO or a
// device named page.jpg would block or never end), only JPEG and PNG are
// decoded, recognised by their signature whatever the extension says, the
// size in the header is checked before any pixel is decoded, and a file cut
// short is refused rather than shown half grey.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// The largest page image decoded, in pixels. A page of A2 scanned at
// 600 dpi (9,921 x 14,031, 139 million pixels) or of A4 at 1200 dpi passes;
// at this bound an RGB page takes 750 MB, which a desktop can still hold
// twice (the canvas and a job at once).
constexpr qint64 MAX_PAGE_PIXELS = 250'000'000;
// The largest page image file read into memory.
constexpr qint64 MAX_PAGE_FILE_BYTES = qint64(1) << 30;

struct PageFile {
    QByteArray bytes;
    QByteArray format; // "jpeg" or "png", from the signature
    QSize size;        // from the header
    bool unknown_format = false; // set when the bytes are neither
};

// Reads and checks the file at `path`. On failure returns false and sets
// `reason` (one line, without the path).
bool read_page_file(const QString& path, PageFile* file, QString* reason);

// Checks bytes already in memory the same way (format, size, whole file).
bool check_page_bytes(const QByteArray& bytes, PageFile* file, QString* reason);

// Decodes a checked file with Qt's reader for its format only, stored
// pixels (no EXIF turn). A null image and `reason` on failure.
QImage decode_page_file(const PageFile& file, QString* reason);

// Decodes a checked file straight to `size`, as a thumbnail needs it: the
// reader scales while it decodes where the format allows (a JPEG at an
// eighth of its size and more), and smoothly after it otherwise. A null
// image and `reason` on failure.
QImage decode_page_file_scaled(const PageFile& file, const QSize& size, QString* reason);

// read_page_file and decode_page_file in one.
QImage load_page_image(const QString& path, QString* reason = nullptr);

// Only the size, from the header, for a file that passes the checks; an
// invalid size otherwise.
QSize page_image_size(const QString& path);
