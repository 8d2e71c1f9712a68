#pragma once

// The folders the work goes through: the page images of a source, the
// working folders derived from it, and the guard that keeps a folder's
// files from being removed unless it holds only our images.

#include <QString>
#include <QStringList>
#include <utility>

// A path as the user's system writes it.
QString native(const QString& path);

// An image name ends in .jpg, .jpeg or .png, in any letter case.
bool is_image_name(const QString& name);
// Creates the folder, removes the temporary files that a killed job left in
// it, then looks for the first entry (in file-system order, hidden ones
// included) whose name is not an image name. On a folder that cannot be
// created or listed, or that is itself a symbolic link, `error` receives the
// reason: nothing is ever removed through a link.
std::pair<bool, QString> check_folder_clean(const QString& dir_path, QString* error);
// Removes every file of the folder; sub-folders (and links to folders) stay
// with everything in them. A removal that fails is skipped; a folder that is
// itself a symbolic link is left alone.
void remove_folder_files(const QString& dir_path);
// A chosen PDF or image folder as the working folders are derived from it:
// as given, unless its last component is "." or "..", which name their
// folder only once resolved (the folder beside "pages/." is beside "pages").
QString source_path(const QString& path);
// True when both paths name one folder, as written or with links resolved.
bool same_folder(const QString& a, const QString& b);
// The refusal of a crop folder that is the page folder itself.
QString same_folder_message(const QString& pages, const QString& crop);
// Entries of a folder whose names are not valid in the file-name encoding
// (UTF-8): no path can name them, so every listing passes them over. Bytes
// that are not printable ASCII are written as \xNN.
QStringList undecodable_names(const QString& dir_path);
// The page images of a folder, sorted by code point of the whole path.
QStringList list_page_images(const QString& dir_path);
// The folder part of a path: "" for a bare name, "/" for an entry of the
// root; separators at the end do not count.
QString parent_of(QString path);
QString join_path(const QString& dir, const QString& name);

// The working folders of a source, beside it: where the pages of a PDF are
// rasterized ("resources") and where the crops go ("crop"). A folder of page
// images is its own page folder.
struct WorkFolders {
    QString source; // the source as source_path() gives it
    QString pages;
    QString crop;
};
WorkFolders work_folders(const QString& source, bool is_pdf);
