#include "config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

const char* const CONFIG_PATH = "settings.json";

const Config& default_config()
{
    static const Config defaults = [] {
        Config c = Config::object();
        c["output_format"] = "jpg";
        c["output_width"] = 1600;
        c["crop_white_margin"] = true;
        c["include_caption"] = true;
        c["window_width"] = 1100;
        c["window_height"] = 650;
        c["object_precision"] = 50;
        c["white_margin_tolerance"] = 10;
        c["image_quality"] = 95;
        c["ppi"] = 300;
        c["bg_color"] = "#e6e6e6";
        return c;
    }();
    return defaults;
}

namespace {

const char* const RETIRED_KEYS[] = {"crop_images", "split_object_pages"};

// Copying and writing a map recurse once per nesting level; a file nested
// deeper than any settings file could be would overflow the stack.
constexpr int MAX_DEPTH = 256;

struct TooDeep {};

enum class FileState { Missing, Usable, Unusable, Folder };

struct Inspection {
    FileState state = FileState::Missing;
    QString reason;  // why the file cannot be used
    Config map;      // the parsed object when usable
};

QString shown_path(const QString& path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Offset of the first byte that is not part of well-formed UTF-8, or -1.
qint64 invalid_utf8_at(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qint64 n = bytes.size();
    qint64 i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return i;
        }
        if (i + extra >= n)
            return i;  // cut short at the end
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return i;
        i += extra + 1;
    }
    return -1;
}

bool only_whitespace(const QByteArray& bytes)
{
    for (char c : bytes)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// Looks at what stands under `path` without changing anything.
Inspection inspect_file(const QString& path)
{
    Inspection r;
    const QFileInfo info(path);
    if (!info.exists()) {
        // exists() follows links; a link to nothing is still an entry.
        if (info.isSymLink()) {
            r.state = FileState::Unusable;
            r.reason = QStringLiteral("링크가 가리키는 파일이 없습니다");
        }
        return r;
    }
    if (info.isDir()) {
        r.state = FileState::Folder;
        r.reason = QStringLiteral("파일이 아니라 폴더입니다");
        return r;
    }
    r.state = FileState::Unusable;
    if (!info.isFile()) {
        // A pipe or device could block or never end.
        r.reason = QStringLiteral("일반 파일이 아닙니다");
        return r;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        r.reason = QStringLiteral("파일을 열 수 없습니다 (%1)").arg(file.errorString());
        return r;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        r.reason = QStringLiteral("파일을 읽을 수 없습니다 (%1)").arg(file.errorString());
        return r;
    }
    // Some editors put a byte-order mark in front of UTF-8 text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const qint64 bad = invalid_utf8_at(bytes);
    if (bad >= 0) {
        r.reason = QStringLiteral("UTF-8 텍스트가 아닙니다 (%1번째 바이트)").arg(bad + 1);
        return r;
    }
    if (only_whitespace(bytes)) {
        r.reason = QStringLiteral("파일이 비어 있습니다");
        return r;
    }
    // The parser takes a NUL byte for the end of the text and would ignore
    // whatever follows it; such a file is damaged, not a shorter file.
    if (const int nul = bytes.indexOf('\0'); nul >= 0) {
        r.reason = QStringLiteral("올바른 JSON이 아닙니다 (%1번째 바이트 근처)").arg(nul + 1);
        return r;
    }
    const Config::parser_callback_t limit_depth =
        [](int depth, Config::parse_event_t, Config&) {
            if (depth > MAX_DEPTH)
                throw TooDeep{};
            return true;
        };
    try {
        r.map = Config::parse(bytes.constData(), bytes.constData() + bytes.size(), limit_depth);
    } catch (const TooDeep&) {
        r.reason = QStringLiteral("값이 너무 깊게 중첩되어 있습니다");
        return r;
    } catch (const nlohmann::json::parse_error& e) {
        r.reason = QStringLiteral("올바른 JSON이 아닙니다 (%1번째 바이트 근처)").arg(e.byte);
        return r;
    } catch (const nlohmann::json::exception&) {
        // The parser's only other complaint is a number beyond double range.
        r.reason = QStringLiteral("올바른 JSON이 아닙니다 (너무 큰 수가 있습니다)");
        return r;
    }
    if (!r.map.is_object()) {
        r.map = Config();
        r.reason = QStringLiteral("JSON 객체가 아닙니다");
        return r;
    }
    r.state = FileState::Usable;
    return r;
}

// Whether `value` is of the JSON kind that the default under the same key
// has. Any number will do where a number belongs.
bool same_kind(const Config& value, const Config& def)
{
    if (def.is_number())
        return value.is_number();
    return value.type() == def.type();
}

bool entry_exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::filesystem::path fs_path(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// The first free name of settings.json.bak, settings.json.bak.2, ... so that
// an older backup is never overwritten; empty when all are taken.
QString backup_name(const QString& path)
{
    QString bak = path + QStringLiteral(".bak");
    for (int n = 2; entry_exists(bak); ++n) {
        if (n > 999)
            return QString();
        bak = path + QStringLiteral(".bak.%1").arg(n);
    }
    return bak;
}

// Moves an unusable settings file out of the way. The entry itself is
// moved: a link stays a link.
bool set_aside(const QString& path, QString* reason)
{
    const QString bak = backup_name(path);
    if (bak.isEmpty()) {
        *reason = QStringLiteral("기존 파일을 보관할 백업 파일 이름이 남아 있지 않습니다");
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(fs_path(path), fs_path(bak), ec);
    if (ec) {
        *reason = QStringLiteral("쓸 수 없는 기존 파일을 %1(으)로 옮기지 못했습니다 (%2)")
                      .arg(QDir::toNativeSeparators(bak), QString::fromLocal8Bit(ec.message().c_str()));
        return false;
    }
    return true;
}

// The digits of the shortest round-trip form, laid out as nlohmann's dump
// lays out its own: fixed notation up to 15 integer digits and down to
// 0.0001, with ".0" on whole values; otherwise d.ddde+XX.
void write_float(std::string& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    if (std::signbit(v)) {
        out += '-';
        v = -v;
    }
    if (v == 0) {
        out += "0.0";
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    const int k = int(digits.size());
    const int n = std::stoi(sci.substr(e + 1)) + 1;  // place of the decimal point
    const int min_exp = -4;
    const int max_exp = 15;
    if (k <= n && n <= max_exp) {
        out += digits;
        out.append(std::size_t(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= max_exp) {
        out += digits.substr(0, std::size_t(n));
        out += '.';
        out += digits.substr(std::size_t(n));
    } else if (min_exp < n && n <= 0) {
        out += "0.";
        out.append(std::size_t(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        const int x = n - 1;
        out += 'e';
        out += x < 0 ? '-' : '+';
        const std::string mag = std::to_string(std::abs(x));
        if (mag.size() < 2)
            out += '0';
        out += mag;
    }
}

void write_string(std::string& out, const std::string& s)
{
    // nlohmann's escapes are the file's: \u with lower-case hex for
    // U+007F and beyond and for controls without a short escape.
    out += nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void write_value(std::string& out, const Config& v, int depth)
{
    const auto indent = [&out](int level) { out.append(std::size_t(level) * 2, ' '); };
    switch (v.type()) {
    case Config::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ",\n";
            first = false;
            indent(depth + 1);
            write_string(out, it.key());
            out += ": ";
            write_value(out, it.value(), depth + 1);
        }
        out += '\n';
        indent(depth);
        out += '}';
        return;
    }
    case Config::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const Config& element : v) {
            if (!first)
                out += ",\n";
            first = false;
            indent(depth + 1);
            write_value(out, element, depth + 1);
        }
        out += '\n';
        indent(depth);
        out += ']';
        return;
    }
    case Config::value_t::string:
        write_string(out, v.get_ref<const std::string&>());
        return;
    case Config::value_t::number_float:
        write_float(out, v.get<double>());
        return;
    default:
        // null, booleans, whole numbers (and binary, which no file holds)
        out += v.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        return;
    }
}

} // namespace

Config load_config(QString* warning)
{
    return load_config_file(QString::fromLatin1(CONFIG_PATH), warning, nullptr);
}

Config load_config_file(const QString& path, QString* warning, bool* unusable)
{
    ConfigProblem problem;
    Config cfg = load_config_file(path, &problem);
    if (warning)
        *warning = problem.message;
    if (unusable)
        *unusable = problem.unusable;
    return cfg;
}

Config load_config_file(const QString& path, ConfigProblem* problem)
{
    *problem = ConfigProblem();
    Inspection found = inspect_file(path);
    if (found.state == FileState::Missing)
        return default_config();
    if (found.state != FileState::Usable) {
        problem->unusable = true;
        problem->file = shown_path(path);
        problem->reason = found.reason;
        problem->message = QStringLiteral("설정 파일을 읽을 수 없어 기본값으로 시작합니다.\n%1: %2")
                               .arg(problem->file, problem->reason);
        const QString bak = backup_name(path);
        if (found.state == FileState::Unusable && !bak.isEmpty())
            problem->message += QStringLiteral("\n이 파일은 지우지 않고, 다음에 설정을 저장할 때 "
                                               "백업 파일(%1)로 옮겨 둡니다.")
                                    .arg(QFileInfo(bak).fileName());
        return default_config();
    }

    Config cfg = std::move(found.map);
    QStringList replaced;
    for (auto it = default_config().begin(); it != default_config().end(); ++it) {
        auto have = cfg.find(it.key());
        if (have == cfg.end()) {
            cfg[it.key()] = it.value();
        } else if (!same_kind(*have, it.value())) {
            *have = it.value();  // keeps its place in the file's order
            replaced << QString::fromStdString(it.key());
        }
    }
    for (const char* key : RETIRED_KEYS)
        cfg.erase(key);

    if (!replaced.isEmpty()) {
        problem->file = shown_path(path);
        problem->reason = QStringLiteral("%1 항목의 값 종류가 맞지 않습니다.").arg(replaced.join(QStringLiteral(", ")));
        problem->message = QStringLiteral("설정 파일의 일부 값을 쓸 수 없어 기본값으로 바꿨습니다.\n%1: %2")
                               .arg(problem->file, problem->reason);
    }
    return cfg;
}

bool save_config(const Config& cfg, QString* error)
{
    if (error)
        error->clear();
    const QString path = QString::fromLatin1(CONFIG_PATH);
    const auto fail = [&](const QString& reason) {
        if (error)
            *error = QStringLiteral("설정 파일을 저장하지 못했습니다.\n%1: %2").arg(shown_path(path), reason);
        return false;
    };

    const Inspection old = inspect_file(path);
    if (old.state == FileState::Folder)
        return fail(old.reason);  // never moved or removed: it may hold anything
    if (old.state == FileState::Unusable) {
        QString reason;
        if (!set_aside(path, &reason))
            return fail(reason);
    }

    // A temporary file renamed over the old one: a crash or a full disk
    // leaves the previous file whole. Where the folder admits no new file,
    // an existing writable file is written in place instead.
    QSaveFile out(path);
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return fail(out.errorString());
    const std::string text = dump_config(cfg);
    if (out.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        const QString reason = out.errorString();
        out.cancelWriting();
        return fail(reason);
    }
    if (!out.commit())
        return fail(out.errorString());
    return true;
}

std::string dump_config(const Config& cfg)
{
    std::string out;
    write_value(out, cfg, 0);
    return out;
}

int cfg_int(const Config& cfg, const char* key, int fallback)
{
    const auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_number())
        return fallback;
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u > std::uint64_t(INT_MAX) ? INT_MAX : int(u);
    }
    if (it->is_number_integer()) {
        const auto i = it->get<std::int64_t>();
        return i > INT_MAX ? INT_MAX : i < INT_MIN ? INT_MIN : int(i);
    }
    const double d = std::trunc(it->get<double>());
    if (std::isnan(d))
        return fallback;
    return d >= double(INT_MAX) ? INT_MAX : d <= double(INT_MIN) ? INT_MIN : int(d);
}

double cfg_number(const Config& cfg, const char* key, double fallback)
{
    const auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_number())
        return fallback;
    return it->get<double>();
}

bool cfg_bool(const Config& cfg, const char* key, bool fallback)
{
    const auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_boolean())
        return fallback;
    return it->get<bool>();
}

QString cfg_string(const Config& cfg, const char* key, const QString& fallback)
{
    const auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get_ref<const std::string&>());
}
