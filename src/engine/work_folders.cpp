#include "work_folders.h"

#include "image_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <sys/stat.h>

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool is_image_name(const QString& name)
{
    const QString lower = name.toLower();
    return lower.endsWith(".jpg") || lower.endsWith(".jpeg") || lower.endsWith(".png");
}

// The folder part of a path, as the path names it: "" for a bare name, "/"
// for an entry of the root. Separators at the end do not count.
QString parent_of(QString path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    if (path == "/")
        return path;
    const int cut = path.lastIndexOf('/');
    if (cut < 0)
        return QString();
    if (cut == 0)
        return QStringLiteral("/");
    return path.left(cut);
}

QString join_path(const QString& dir, const QString& name)
{
    if (dir.isEmpty())
        return name;
    if (dir.endsWith('/'))
        return dir + name;
    return dir + '/' + name;
}

QString source_path(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const QString last = trimmed.mid(trimmed.lastIndexOf('/') + 1);
    if (last == "." || last == "..")
        return QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath());
    return path;
}

bool same_folder(const QString& a, const QString& b)
{
    const auto clean = [](const QString& p) { return QDir::cleanPath(QFileInfo(p).absoluteFilePath()); };
    if (clean(a) == clean(b))
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

QString same_folder_message(const QString& pages, const QString& crop)
{
    return QString("%1\n쪽 이미지 폴더와 결과를 저장할 폴더(%2)가 같은 폴더입니다.\n"
                   "잘라낸 이미지가 쪽 이미지를 덮어쓰게 되므로 진행하지 않습니다.")
        .arg(QDir::toNativeSeparators(pages), QDir::toNativeSeparators(crop));
}

std::pair<bool, QString> check_folder_clean(const QString& dir_path, QString* error)
{
    // Removing "every file" of a folder that is a link would remove the
    // files of wherever it points.
    if (QFileInfo(dir_path).isSymLink()) {
        if (error)
            *error = QString("폴더가 심볼릭 링크입니다 (%1). 링크가 아닌 폴더만 작업 폴더로 쓸 수 있습니다.")
                         .arg(native(QFileInfo(dir_path).symLinkTarget()));
        return {false, QString()};
    }
    errno = 0;
    if (!QDir().mkpath(dir_path)) {
        if (error) {
            const QFileInfo info(dir_path);
            if (info.exists() && !info.isDir())
                *error = "같은 이름의 파일이 있어 폴더를 만들 수 없습니다.";
            else
                *error = errno ? qt_error_string(errno) : QString("폴더를 만들 수 없습니다.");
        }
        return {false, QString()};
    }
    if (!QFileInfo(dir_path).isReadable()) {
        if (error)
            *error = "폴더를 읽을 수 없습니다 (권한 없음).";
        return {false, QString()};
    }
    // Our own leftovers are ours to remove; a user's file of any other name
    // is judged below like any other.
    remove_stale_temp_files(dir_path);
    // File-system order, hidden and special entries included.
    QDirIterator it(dir_path, QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (!is_image_name(name))
            return {false, name};
    }
    return {true, QString()};
}

void remove_folder_files(const QString& dir_path)
{
    if (QFileInfo(dir_path).isSymLink())
        return;
    // Files only: a sub-folder, or a link to one, keeps everything in it.
    // A link to a file is removed itself; what it points to stays.
    QDirIterator it(dir_path, QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            continue;
        QFile::remove(info.filePath());
    }
}

QStringList undecodable_names(const QString& dir_path)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(dir_path).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (QFile::encodeName(QFile::decodeName(raw)) == raw)
            continue;
        QString shown;
        for (const char c : raw) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F)
                shown += QLatin1Char(c);
            else
                shown += QString("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
        names << shown;
    }
    ::closedir(dir);
    names.sort();
    return names;
}

QStringList list_page_images(const QString& dir_path)
{
    QStringList paths;
    QDirIterator it(dir_path, QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (is_image_name(it.fileName()))
            paths << join_path(dir_path, it.fileName());
    }
    // Plain code-point order of the whole path.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return paths;
}

WorkFolders work_folders(const QString& source, bool is_pdf)
{
    WorkFolders f;
    f.source = source_path(source);
    f.crop = join_path(parent_of(f.source), QStringLiteral("crop"));
    f.pages = is_pdf ? join_path(parent_of(f.source), QStringLiteral("resources")) : f.source;
    return f;
}
