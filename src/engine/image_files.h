#pragma once

// Writing image files: the format for a name, the write through a locked
// temporary file, the leftovers of a killed write, and the names of crop
// files.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>

// The writer format for a file extension (no dot, any case): "jpeg" for
// jpg/jpeg, otherwise the extension itself when Qt can write it; empty
// when nothing can.
QByteArray writer_format(const QString& extension);

// Writes `image` to `path` in `format` (JPEG at `quality`), with `ppi`
// recorded, through a temporary file that is renamed over the name only
// when complete. On failure returns false and sets `reason`.
bool write_image(const QImage& image, const QString& path, const QByteArray& format, int quality, int ppi,
                 QString* reason);

// Removes from `dir_path` the temporary files that a killed write left
// behind: files named as write_image names them while writing whose writer
// is gone. Anything else, a link of that name included, stays. Returns how
// many were removed.
int remove_stale_temp_files(const QString& dir_path);

// Splits a page file name at its last dot; leading dots belong to the base
// (".png" has no extension). The extension keeps its dot and case.
void split_name(const QString& name, QString* base, QString* extension);

// Names the crop files of one export: box k (1-based) of the n boxes of
// page file `page_name` is "<base>.<ext>" when n is 1 and "<base>-<k>.<ext>"
// otherwise; a name already given in this export gets "_2", "_3", ...
class CropNamer {
public:
    QString next(const QString& page_name, int k, int n);

private:
    QHash<QString, int> counters;
};
