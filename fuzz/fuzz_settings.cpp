// Any bytes as settings.json: the loader gives a complete map whose known
// keys hold values of their default's kind, passes values of the right kind
// through unchanged, never writes while reading, and keeps an unusable file
// as a backup when the map is saved.
#include "config.h"
#include "fuzz_util.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

std::unique_ptr<QTemporaryDir> work;

const char* const RETIRED[] = {"crop_images", "split_object_pages"};

bool is_retired(const std::string& key)
{
    for (const char* r : RETIRED)
        if (key == r)
            return true;
    return false;
}

bool same_kind(const Config& value, const Config& def)
{
    return def.is_number() ? value.is_number() : value.type() == def.type();
}

int nesting(const Config& v)
{
    int deepest = 0;
    if (v.is_structured())
        for (const Config& child : v)
            deepest = std::max(deepest, nesting(child));
    return v.is_structured() ? deepest + 1 : 0;
}

std::vector<std::string> keys_of(const Config& map)
{
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The map that a usable file must give, worked out from nlohmann's own
// reading of the bytes.
Config expected_map(const Config& file)
{
    const Config& defaults = default_config();
    Config out = Config::object();
    for (auto it = file.begin(); it != file.end(); ++it) {
        if (is_retired(it.key()))
            continue;
        const auto def = defaults.find(it.key());
        out[it.key()] = def != defaults.end() && !same_kind(it.value(), *def) ? *def : it.value();
    }
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!out.contains(it.key()))
            out[it.key()] = it.value();
    return out;
}

void check_complete(const Config& cfg)
{
    FUZZ_CHECK(cfg.is_object(), "the map is no object");
    const Config& defaults = default_config();
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        const auto have = cfg.find(it.key());
        FUZZ_CHECK(have != cfg.end(), "key %s missing", it.key().c_str());
        FUZZ_CHECK(same_kind(*have, it.value()), "key %s holds %s", it.key().c_str(),
                   have->type_name());
    }
    for (const char* r : RETIRED)
        FUZZ_CHECK(!cfg.contains(r), "retired key %s kept", r);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    work = std::make_unique<QTemporaryDir>();
    if (!work->isValid() || !QDir::setCurrent(work->path()))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString dir = work->path();
    const QString path = QString::fromLatin1(CONFIG_PATH);
    empty_dir(dir);
    write_bytes(path, data, size);
    const QByteArray original(reinterpret_cast<const char*>(data), int(size));

    QString warning;
    bool unusable = true;
    const Config cfg = load_config_file(path, &warning, &unusable);
    FUZZ_CHECK(read_bytes(path) == original, "reading changed the file");
    FUZZ_CHECK(dir_entries(dir) == QStringList{path}, "reading left other files behind");
    check_complete(cfg);

    QString warning_again;
    const Config again = load_config(&warning_again);
    FUZZ_CHECK(again == cfg && keys_of(again) == keys_of(cfg), "load_config differs");
    FUZZ_CHECK(warning_again == warning, "load_config warns differently");

    // nlohmann's reading of the same bytes, past a UTF-8 byte-order mark.
    QByteArray text = original;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    std::optional<Config> file;
    // nlohmann stops at a NUL byte as at the end; the bytes after it make
    // the file no JSON text.
    try {
        Config v = Config::parse(text.constData(), text.constData() + text.size());
        if (v.is_object() && !text.contains('\0'))
            file = std::move(v);
    } catch (const nlohmann::json::exception&) {
    }

    if (unusable) {
        FUZZ_CHECK(cfg == default_config() && keys_of(cfg) == keys_of(default_config()),
                   "an unusable file gives more than the defaults");
        FUZZ_CHECK(!warning.isEmpty(), "an unusable file gives no warning");
        // Only nesting far beyond any settings file may make a JSON object
        // unusable.
        FUZZ_CHECK(!file || nesting(*file) > 64, "a JSON object of depth %d was refused: %s",
                   nesting(*file), qPrintable(warning));
    } else {
        FUZZ_CHECK(file.has_value(), "bytes that are no JSON object were used");
        const Config expected = expected_map(*file);
        FUZZ_CHECK(cfg == expected && keys_of(cfg) == keys_of(expected),
                   "map differs from the file's values");
        bool replaced = false;
        for (auto it = file->begin(); it != file->end(); ++it) {
            const auto def = default_config().find(it.key());
            if (def != default_config().end() && !same_kind(it.value(), *def))
                replaced = true;
        }
        FUZZ_CHECK(replaced == !warning.isEmpty(), "warning '%s' with replaced=%d",
                   qPrintable(warning), int(replaced));
    }

    // Saving keeps an unusable file whole under the backup name, and what
    // is written reads back as the same map.
    QString error;
    FUZZ_CHECK(save_config(cfg, &error), "save failed: %s", qPrintable(error));
    FUZZ_CHECK(error.isEmpty(), "error text after a successful save");
    const QString bak = path + QStringLiteral(".bak");
    if (unusable) {
        FUZZ_CHECK(dir_entries(dir) == (QStringList{path, bak}), "unexpected files after save");
        FUZZ_CHECK(read_bytes(bak) == original, "the backup differs from the unusable file");
    } else {
        FUZZ_CHECK(dir_entries(dir) == QStringList{path}, "unexpected files after save");
    }
    const std::string dumped = dump_config(cfg);
    FUZZ_CHECK(read_bytes(path) == QByteArray::fromStdString(dumped), "file differs from dump_config");
    for (char c : dumped)
        FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "non-ASCII byte written");

    bool unusable_now = true;
    QString warning_now;
    const Config reread = load_config_file(path, &warning_now, &unusable_now);
    FUZZ_CHECK(!unusable_now && warning_now.isEmpty(), "saved file not usable: %s",
               qPrintable(warning_now));
    FUZZ_CHECK(reread == cfg && keys_of(reread) == keys_of(cfg), "saved map reads back different");
    return 0;
}
