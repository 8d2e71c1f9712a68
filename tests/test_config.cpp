/*
 * Exercises load_config, save_config, dump_config and the typed readers against real files in a
 * temporary folder that becomes the current folder, since the code under test finds settings.json
 * relative to it. A typical test writes raw bytes, loads them, compares the result through
 * dump_config so that key order and number format count too, then saves and inspects the bytes and
 * any backup left on disk. File-scope helpers build inputs and expected values; the fixture gives
 * each test row a fresh folder. Table-driven tests take their rows from the slot of the same name
 * ending in _data.
 */
#include "config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace {

// The exact bytes a save of the defaults must produce: two-space indent, table order, and no line
// break after the closing brace. Several tests compare whole files with it, so a change to a
// default or to the layout has to be made here as well.
const QByteArray DEFAULT_FILE =
    "{\n"
    "  \"output_format\": \"jpg\",\n"
    "  \"output_width\": 1600,\n"
    "  \"crop_white_margin\": true,\n"
    "  \"include_caption\": true,\n"
    "  \"window_width\": 1100,\n"
    "  \"window_height\": 650,\n"
    "  \"object_precision\": 50,\n"
    "  \"white_margin_tolerance\": 10,\n"
    "  \"image_quality\": 95,\n"
    "  \"ppi\": 300,\n"
    "  \"bg_color\": \"#e6e6e6\"\n"
    "}";

// The file is closed when f goes out of scope, so the bytes are on disk before the caller loads
// them. A failed check returns from this helper alone: the test is marked as failed but the
// caller's next statement still runs.
void write_file(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(f.errorString()));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// An open failure yields a marker text instead of an empty array, so a missing file cannot pass
// for an existing file of zero bytes.
QByteArray read_file(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// The leading entries given, followed by the defaults they lack, in table order.
Config with_defaults(const Config& head)
{
    Config c = head;
    // Assigning to an absent key appends it, so the head keeps its own order. For a head of
    // {"ppi": 600} the result starts with ppi, then runs from output_format through image_quality,
    // skips ppi and ends with bg_color.
    for (auto it = default_config().begin(); it != default_config().end(); ++it)
        if (!c.contains(it.key()))
            c[it.key()] = it.value();
    return c;
}

// Builds the form in which messages are expected to name a file: absolute, with the platform's
// separators. It depends on the current folder, so it must be called while the test folder is
// current.
QString shown(const QString& name)
{
    return QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath());
}

bool is_ascii(const QByteArray& bytes)
{
    // The cast matters where char is signed: a byte such as 0xEC would otherwise be negative and
    // compare as below 0x7F.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

// JSON text written with single quotes, which none of the texts here holds.
QByteArray js(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// Compares bit patterns, not values, because == treats -0.0 and 0.0 as equal and a lost sign would
// go unnoticed.
bool same_double(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// QtTest runs init and cleanup around every test function, and once per row for those with a _data
// slot, so no row sees files left by another. Tests may change the current folder or lock the
// temporary one; cleanup undoes both.
class TestConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The folder that was current before init switched away; cleanup returns to it.
    QString start_dir;

    // Makes the working folder unwritable; false when the permission bits do
    // not bind this user (root), whom the caller then skips.
    bool lock_folder()
    {
        // Without the write bit on the folder no entry can be created in it, while read and
        // execute still allow listing it and opening files already there.
        QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Creating a file is the real test of the lock, since setting the bits can succeed and
        // still not restrict the user. The probe is removed again so that a false result leaves
        // the folder as it was.
        QFile probe(QStringLiteral("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
            return false;
        }
        return true;
    }

private slots:
    void init()
    {
        // Must be recorded before setCurrent below, or cleanup would return to the temporary
        // folder it is about to delete.
        start_dir = QDir::currentPath();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir::setCurrent(dir->path()));
    }

    void cleanup()
    {
        // Order matters here: write permission comes back first because a locked folder cannot
        // have its entries deleted, then the process leaves the folder because some platforms
        // refuse to remove the current one, and only then does reset delete it.
        QFile::setPermissions(dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner);
        QDir::setCurrent(start_dir);
        dir.reset();
    }

    void default_file_byte_for_byte()
    {
        // Starting from a non-empty text proves that a successful load clears the message and does
        // not merely leave it alone. The error string below is seeded for the same reason.
        QString warning = QStringLiteral("stale");
        const Config cfg = load_config(&warning);
        QVERIFY(warning.isEmpty());
        QCOMPARE(dump_config(cfg), dump_config(default_config()));
        // With no file present, loading has to return the defaults without leaving anything
        // behind, be it settings.json, a backup or a temporary file.
        QVERIFY2(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty(),
                 "reading created a file");

        QString error = QStringLiteral("stale");
        QVERIFY(save_config(cfg, &error));
        QVERIFY(error.isEmpty());
        const QByteArray written = read_file(QStringLiteral("settings.json"));
        QCOMPARE(written, DEFAULT_FILE);
        // Size and line count guard the expected text itself against an accidental edit. The 12
        // line breaks are one after the opening brace and one after each of the 11 entries.
        QCOMPARE(written.size(), 276);
        QCOMPARE(written.count('\n'), 12);
    }

    // Guards against caching the path or the loaded values. The first folder stores ppi 600, the
    // second has no file and so gives 300, and going back must give 600 again.
    void path_resolved_at_every_call()
    {
        QTemporaryDir other;
        Config cfg = load_config();
        cfg["ppi"] = 600;
        QVERIFY(save_config(cfg));
        QVERIFY(QDir::setCurrent(other.path()));
        QCOMPARE(cfg_int(load_config(), "ppi", 0), 300);
        QVERIFY(!QFileInfo::exists(QStringLiteral("settings.json")));
        QVERIFY(save_config(default_config()));
        QCOMPARE(read_file(QStringLiteral("settings.json")), DEFAULT_FILE);
        // Besides checking the first file again, this leaves the second folder before its
        // QTemporaryDir is destroyed at the end of the test.
        QVERIFY(QDir::setCurrent(dir->path()));
        QCOMPARE(cfg_int(load_config(), "ppi", 0), 600);
    }

    void key_order_data()
    {
        QTest::addColumn<QByteArray>("file");
        // Holds just the entries expected in front; key_order appends the missing defaults through
        // with_defaults, so the rows stay valid when a default is added that they don't mention.
        QTest::addColumn<QByteArray>("head");  // expected leading entries

        QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}");
        QTest::newRow("ppi 600 then unknown key")
            << js("{'ppi': 600, 'extra': {'list': [1, 'two', null], 'empty': []}}")
            << js("{'ppi': 600, 'extra': {'list': [1, 'two', null], 'empty': []}}");
        QTest::newRow("retired keys dropped")
            << js("{'crop_images': true, 'bg_color': '#000000', 'split_object_pages': false, 'ppi': 72}")
            << js("{'bg_color': '#000000', 'ppi': 72}");
        // The position comes from the first ppi and the value from the last one: 100, then 200,
        // then 400 ends as ppi 400, still ahead of image_quality.
        QTest::newRow("duplicate key first place last value")
            << js("{'ppi': 100, 'image_quality': 80, 'ppi': 200, 'ppi': 400}")
            << js("{'ppi': 400, 'image_quality': 80}");
        QTest::newRow("image_quality 500 kept")
            << js("{'image_quality': 500}") << js("{'image_quality': 500}");
        // A whole-valued float must not turn into an integer: 1e3 stays a float and is written as
        // 1000.0, even though the default for window_width is an integer.
        QTest::newRow("float under integer key kept")
            << js("{'image_quality': 80.0, 'window_width': 1e3}")
            << js("{'image_quality': 80.0, 'window_width': 1000.0}");
        QTest::newRow("unknown keys keep their places")
            << js("{'zeta': 'z', 'output_format': 'png', 'alpha': {}}")
            << js("{'zeta': 'z', 'output_format': 'png', 'alpha': {}}");
        QTest::newRow("CRLF line breaks")
            << QByteArray("{\r\n  \"ppi\": 150,\r\n  \"bg_color\": \"red\"\r\n}")
            << js("{'ppi': 150, 'bg_color': 'red'}");
    }

    void key_order()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, head);
        write_file(QStringLiteral("settings.json"), file);

        QString warning;
        const Config cfg = load_config(&warning);
        QVERIFY2(warning.isEmpty(), qPrintable(warning));
        const Config expected = with_defaults(Config::parse(head.toStdString()));
        // Comparing the dumped text checks order and number type along with the values; 80 and
        // 80.0 would differ here.
        QCOMPARE(dump_config(cfg), dump_config(expected));
        QCOMPARE(read_file(QStringLiteral("settings.json")), file);  // reading never writes

        // The next write keeps that order, and reads back the same.
        QVERIFY(save_config(cfg));
        QCOMPARE(read_file(QStringLiteral("settings.json")), QByteArray::fromStdString(dump_config(expected)));
        QCOMPARE(dump_config(load_config()), dump_config(expected));
        // Retired, duplicate or unknown keys don't make a file unusable, so saving over it must
        // not set a backup aside.
        QVERIFY(!QFileInfo::exists(QStringLiteral("settings.json.bak")));
    }

    void round_trip()
    {
        Config cfg = default_config();
        cfg["output_format"] = "png";
        cfg["output_width"] = 2400;
        cfg["crop_white_margin"] = false;
        cfg["object_precision"] = 1;
        cfg["ppi"] = 1200;
        cfg["bg_color"] = "색 #ff0000";
        // A float where the default is an integer, and the non-ASCII text above, are the values
        // most likely to change on the way through the file.
        cfg["window_height"] = 650.5;
        QVERIFY(save_config(cfg));
        QString warning;
        const Config back = load_config(&warning);
        QVERIFY(warning.isEmpty());
        QCOMPARE(dump_config(back), dump_config(cfg));
        // The text comparison alone could hide a value that dumps alike but is stored differently,
        // so the parsed values are compared as well.
        QVERIFY(back == cfg);
        QCOMPARE(cfg_string(back, "bg_color", QString()), QStringLiteral("색 #ff0000"));
        QVERIFY(back["window_height"].is_number_float());
    }

    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("escaped");

        QTest::newRow("hangul") << QStringLiteral("색") << QByteArray("\\uc0c9");
        QTest::newRow("latin beyond ascii") << QStringLiteral("é") << QByteArray("\\u00e9");
        // U+007F is ASCII, yet it is expected in escaped form, as the library does when asked for
        // ASCII output.
        QTest::newRow("U+007F") << QString(QChar(0x7F)) << QByteArray("\\u007f");
        QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t") << QByteArray("\\b\\f\\n\\r\\t");
        QTest::newRow("other controls")
            << (QString(QChar(0x01)) + QChar(0x1F) + QChar(0x0B)) << QByteArray("\\u0001\\u001f\\u000b");
        QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QByteArray("a\\\"b\\\\c");
        QTest::newRow("slash not escaped") << QStringLiteral("a/b") << QByteArray("a/b");
        // Characters above U+FFFF need two escapes. For U+1F600, subtracting 0x10000 leaves
        // 0xF600; its upper ten bits 0x3D give d83d and its lower ten bits 0x200 give de00.
        QTest::newRow("surrogate pair") << QString::fromUcs4(U"\U0001F600") << QByteArray("\\ud83d\\ude00");
    }

    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, escaped);
        Config cfg = default_config();
        cfg["bg_color"] = text.toStdString();
        // The text is not a default key, so it is appended as the last entry. That is why the
        // check below can expect the closing brace right after its value.
        cfg[text.toStdString()] = 1;  // keys are escaped the same way
        QVERIFY(save_config(cfg));

        const QByteArray file = read_file(QStringLiteral("settings.json"));
        // The texts include Hangul and an emoji, so a pure ASCII file shows that nothing was
        // written as raw UTF-8.
        QVERIFY(is_ascii(file));
        QVERIFY2(file.contains("\"bg_color\": \"" + escaped + "\""), file.constData());
        QVERIFY2(file.contains("\n  \"" + escaped + "\": 1\n}"), file.constData());
        const Config back = load_config();
        QCOMPARE(cfg_string(back, "bg_color", QString()), text);
        QCOMPARE(cfg_int(back, text.toUtf8().constData(), 0), 1);
    }

    // The rows pin both ends of fixed notation: 0.0001 and 15 integer digits are still fixed,
    // while 1e-5 and 1e15 switch to an exponent, which has a sign and at least two digits. Fixed
    // whole values carry ".0" so that they read back as floats.
    void float_format_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("2.0") << 2.0 << QByteArray("2.0");
        QTest::newRow("1e3") << 1e3 << QByteArray("1000.0");
        QTest::newRow("1e100") << 1e100 << QByteArray("1e+100");
        QTest::newRow("shorter than Grisu2") << -8.48162069870304e+18 << QByteArray("-8.48162069870304e+18");
        QTest::newRow("0.1") << 0.1 << QByteArray("0.1");
        QTest::newRow("1e-5") << 1e-5 << QByteArray("1e-05");
        QTest::newRow("1e-4 still fixed") << 1e-4 << QByteArray("0.0001");
        QTest::newRow("15 integer digits fixed") << 123456789012345.6 << QByteArray("123456789012345.6");
        QTest::newRow("1e15 exponent") << 1e15 << QByteArray("1e+15");
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
        QTest::newRow("smallest subnormal") << 5e-324 << QByteArray("5e-324");
        QTest::newRow("largest double") << 1.7976931348623157e308 << QByteArray("1.7976931348623157e+308");
        QTest::newRow("negative fraction") << -650.25 << QByteArray("-650.25");
    }

    void float_format()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        Config cfg = Config::object();
        cfg["x"] = value;
        // A single-entry object makes the whole dump predictable, so the number is checked
        // together with its surroundings.
        QCOMPARE(QByteArray::fromStdString(dump_config(cfg)), "{\n  \"x\": " + text + "\n}");
        QVERIFY(same_double(std::strtod(text.constData(), nullptr), value));

        // Through the file and back, still a float with the same value.
        Config with = default_config();
        // window_width has an integer default, so this also shows that a float is accepted there
        // and not converted.
        with["window_width"] = value;
        QVERIFY(save_config(with));
        const Config back = load_config();
        QVERIFY(back["window_width"].is_number_float());
        QVERIFY(same_double(back["window_width"].get<double>(), value));
    }

    // Where nlohmann's digits are already the shortest, its layout is ours;
    // everywhere ours reads back to the very same double.
    void floats_agree_with_library_layout()
    {
        // The fixed seed makes every run test the same numbers, so a failure can be reproduced.
        std::mt19937_64 rng(20240611);
        int shorter = 0;
        for (int i = 0; i < 200000; ++i) {
            double v;
            if (i % 2) {
                // Odd rounds use random bits as a double, which reaches all magnitudes, subnormals
                // included. Bit patterns that are infinite or NaN are skipped because JSON has no
                // number for them.
                const std::uint64_t bits = rng();
                std::memcpy(&v, &bits, sizeof v);
                if (!std::isfinite(v))
                    continue;
            } else {
                // values of everyday size, fixed notation included
                v = std::ldexp(double(rng() >> 11), -int(rng() % 80)) * ((rng() & 1) ? 1 : -1);
            }
            Config c = Config::array({v});
            std::string ours = dump_config(c);
            // Four characters precede the value and two follow it. "[\n  0.5\n]" has 9 characters,
            // so substr(4, 3) yields 0.5.
            ours = ours.substr(4, ours.size() - 6);  // "[\n  " value "\n]"
            const std::string theirs = Config(v).dump();
            QVERIFY2(same_double(std::strtod(ours.c_str(), nullptr), v), ours.c_str());
            // A longer text than the library's would mean that the output is not the shortest one
            // that reads back to v.
            QVERIFY2(ours.size() <= theirs.size(), ours.c_str());
            if (ours.size() < theirs.size()) {
                ++shorter;
                continue;
            }
            // Same length: both shortest. They may differ only in the last
            // digit of the mantissa, where Grisu2 is not always the closest.
            const std::size_t e = theirs.find('e');
            // Index of the last mantissa digit: in 1.25e+20 the e is at 4, so last is 3, the digit
            // 5. Without an exponent it is the final character.
            const std::size_t last = (e == std::string::npos ? theirs.size() : e) - 1;
            for (std::size_t k = 0; k < theirs.size(); ++k)
                if (k != last && ours[k] != theirs[k])
                    QFAIL(qPrintable(QStringLiteral("%1 vs %2").arg(ours.c_str(), theirs.c_str())));
        }
        QVERIFY(shorter > 0);  // the case the library gets wrong did come up

        // Whole numbers print as the library prints them.
        for (int i = 0; i < 1000; ++i) {
            const auto u = rng();
            // Covers the full unsigned range, the same bits read as signed, and that signed value
            // shifted right by 0 to 62 bits, which brings in numbers with fewer digits. The shift
            // stays below the type's 64 bits.
            const Config values = Config::array({u, std::int64_t(u), std::int64_t(u) >> (i % 63)});
            QCOMPARE(dump_config(values), values.dump(2, ' ', true));
        }
    }

    void layout_matches_library()
    {
        // Puts empty and filled containers at several depths, since empty ones must stay on one
        // line as {} or [] while filled ones break and indent. The escaped characters are decoded
        // by parse and have to be escaped again on output.
        const Config cfg = Config::parse(js("{'a': {}, 'b': [], 'c': [1, [2, {'d': null}], {'e': {'f': [true, false]}}],"
                                            " 'g': '\\u00e9/\\u007f', 'h': -3}").toStdString());
        QCOMPARE(dump_config(cfg), cfg.dump(2, ' ', true));
        QCOMPARE(dump_config(Config::object()), std::string("{}"));
    }

    void unusable_file_data()
    {
        QTest::addColumn<QString>("kind");  // "bytes", "dangling link", "unreadable"
        QTest::addColumn<QByteArray>("file");
        // The messages are in Korean. The fragments stand for object, empty, large number,
        // nesting, link and cannot be opened, so rewording a message means updating its row.
        QTest::addColumn<QString>("reason");  // a word of the reason given

        QTest::newRow("not JSON") << "bytes" << QByteArray("{\"ppi\": 300,") << "JSON";
        // The explicit length 25 is needed because the constructor would otherwise stop at the
        // NUL: 12 bytes of object, a line break, the NUL and 11 bytes of second object. A reader
        // that treats the NUL as the end would wrongly accept ppi 600.
        QTest::newRow("NUL after the object") << "bytes" << QByteArray("{\"ppi\": 600}\n\0{\"ppi\": 72}", 25)
                                              << "JSON";
        QTest::newRow("not an object") << "bytes" << QByteArray("[1, 2]") << "객체";
        // C0 AF is an overlong encoding of the slash, which UTF-8 forbids. The next row's ED A0 80
        // would encode the surrogate U+D800, forbidden as well.
        QTest::newRow("not UTF-8") << "bytes" << QByteArray("{\"bg_color\": \"\xC0\xAF\"}") << "UTF-8";
        QTest::newRow("lone surrogate bytes") << "bytes" << QByteArray("{\"a\": \"\xED\xA0\x80\"}") << "UTF-8";
        QTest::newRow("empty") << "bytes" << QByteArray("") << "비어";
        // 1e400 is valid JSON grammar but exceeds the largest double, about 1.8e308.
        QTest::newRow("number too large") << "bytes" << QByteArray("{\"ppi\": 1e400}") << "큰 수";
        // 100000 balanced brackets are well-formed JSON, so it is the depth that must be refused,
        // before recursion over the nested value can exhaust the stack.
        QTest::newRow("nested too deep")
            << "bytes" << ("{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}") << "중첩";
        QTest::newRow("dangling link") << "dangling link" << QByteArray() << "링크";
        QTest::newRow("unreadable") << "unreadable" << QByteArray("{\"ppi\": 600}") << "열 수 없";
    }

    // Follows one unusable entry through its life: loading gives defaults and a warning but
    // touches nothing, the next save moves the entry to the backup name the warning announced, and
    // a later load is clean of warnings.
    void unusable_file()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        const QString name = QStringLiteral("settings.json");
        if (kind == "dangling link") {
            QVERIFY(QFile::link(QStringLiteral("nowhere.json"), name));
        } else {
            write_file(name, file);
            if (kind == "unreadable") {
                QFile::setPermissions(name, QFileDevice::Permissions());
                // A privileged user can open the file despite the cleared bits, and the case could
                // not be produced then.
                if (QFile(name).open(QIODevice::ReadOnly))
                    QSKIP("permission bits do not bind this user (root)");
            }
        }

        QString warning;
        const Config cfg = load_config(&warning);
        QCOMPARE(dump_config(cfg), dump_config(default_config()));
        QVERIFY2(warning.contains(shown(name)), qPrintable(warning));
        QVERIFY2(warning.contains(reason), qPrintable(warning));
        QVERIFY2(warning.contains(QStringLiteral("settings.json.bak")), qPrintable(warning));
        // Both checks are needed: exists() follows links and is false for a dangling one, so it
        // alone would miss a link that had already been moved.
        QVERIFY(!QFileInfo(QStringLiteral("settings.json.bak")).isSymLink());
        QVERIFY(!QFileInfo::exists(QStringLiteral("settings.json.bak")));
        if (kind == "bytes")
            QCOMPARE(read_file(name), file);

        // Nothing the user had is lost: the old entry moves aside first.
        QString error;
        QVERIFY2(save_config(cfg, &error), qPrintable(error));
        QCOMPARE(read_file(name), DEFAULT_FILE);
        const QString bak = QStringLiteral("settings.json.bak");
        if (kind == "dangling link") {
            QVERIFY(QFileInfo(bak).isSymLink());
            QCOMPARE(QFileInfo(bak).symLinkTarget(), QFileInfo(QStringLiteral("nowhere.json")).absoluteFilePath());
        } else {
            // The unreadable file keeps its cleared permissions when it is moved, so they are
            // restored before its content can be compared. For the other rows this changes nothing
            // that matters.
            QFile::setPermissions(bak, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QCOMPARE(read_file(bak), file);
        }

        // Once replaced, the file reads without complaint.
        load_config(&warning);
        QVERIFY(warning.isEmpty());
    }

    // Backup names count up from .bak to .bak.2 and .bak.3, and the first free one is taken. The
    // text third is not JSON, so the file needs a backup, and the warning must already name the
    // one that the save will use.
    void older_backup_kept()
    {
        write_file(QStringLiteral("settings.json.bak"), "first");
        write_file(QStringLiteral("settings.json.bak.2"), "second");
        write_file(QStringLiteral("settings.json"), "third");
        QString warning;
        const Config cfg = load_config(&warning);
        QVERIFY2(warning.contains(QStringLiteral("settings.json.bak.3")), qPrintable(warning));
        QVERIFY(save_config(cfg));
        QCOMPARE(read_file(QStringLiteral("settings.json.bak")), QByteArray("first"));
        QCOMPARE(read_file(QStringLiteral("settings.json.bak.2")), QByteArray("second"));
        QCOMPARE(read_file(QStringLiteral("settings.json.bak.3")), QByteArray("third"));
        QCOMPARE(read_file(QStringLiteral("settings.json")), DEFAULT_FILE);
    }

    void folder_in_the_way()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("settings.json/inner")));
        // A file deep inside makes any removal or move of the folder visible at the end of the
        // test.
        write_file(QStringLiteral("settings.json/inner/keep.txt"), "keep");

        QString warning;
        const Config cfg = load_config(&warning);
        QCOMPARE(dump_config(cfg), dump_config(default_config()));
        QVERIFY2(warning.contains(shown(QStringLiteral("settings.json"))), qPrintable(warning));

        QString error;
        // Unlike an unusable file, a folder is not moved aside: the save has to fail, name the
        // path and say in Korean that a folder is there.
        QVERIFY(!save_config(cfg, &error));
        QVERIFY2(error.contains(shown(QStringLiteral("settings.json"))), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("폴더")), qPrintable(error));
        QVERIFY(QFileInfo(QStringLiteral("settings.json")).isDir());
        QCOMPARE(read_file(QStringLiteral("settings.json/inner/keep.txt")), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("settings.json.bak")));
    }

    void wrong_kind_replaced_in_place_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("head");
        // Keys the warning has to mention, so that the user learns which settings fell back to
        // their defaults.
        QTest::addColumn<QStringList>("named");

        // Text is not converted, even when it spells a number: '600' becomes the default 300, at
        // the same place between extra and bg_color.
        QTest::newRow("text for a number")
            << js("{'extra': 1, 'ppi': '600', 'bg_color': '#000000'}")
            << js("{'extra': 1, 'ppi': 300, 'bg_color': '#000000'}") << QStringList{"ppi"};
        QTest::newRow("number for a text")
            << js("{'bg_color': 5, 'output_format': 'png'}")
            << js("{'bg_color': '#e6e6e6', 'output_format': 'png'}") << QStringList{"bg_color"};
        QTest::newRow("text for a boolean and null for a size")
            << js("{'crop_white_margin': 'yes', 'window_width': null, 'include_caption': false}")
            << js("{'crop_white_margin': true, 'window_width': 1100, 'include_caption': false}")
            << QStringList{"crop_white_margin", "window_width"};
        QTest::newRow("list and object")
            << js("{'output_format': ['jpg'], 'image_quality': {'v': 90}}")
            << js("{'output_format': 'jpg', 'image_quality': 95}")
            << QStringList{"output_format", "image_quality"};
    }

    void wrong_kind_replaced_in_place()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, head);
        QFETCH(QStringList, named);
        write_file(QStringLiteral("settings.json"), file);

        QString warning;
        const Config cfg = load_config(&warning);
        QCOMPARE(dump_config(cfg), dump_config(with_defaults(Config::parse(head.toStdString()))));
        QVERIFY2(warning.contains(shown(QStringLiteral("settings.json"))), qPrintable(warning));
        for (const QString& key : named)
            QVERIFY2(warning.contains(key), qPrintable(warning));
        // The repair exists in memory alone until the next save; loading leaves the wrong value in
        // the file.
        QCOMPARE(read_file(QStringLiteral("settings.json")), file);

        // Not unusable as a whole: the file is simply rewritten.
        QVERIFY(save_config(cfg));
        QVERIFY(!QFileInfo::exists(QStringLiteral("settings.json.bak")));
    }

    void byte_order_mark_skipped()
    {
        // EF BB BF is the UTF-8 byte order mark and EC 83 89 is the Hangul syllable checked below,
        // so the text after the mark must still be read as UTF-8.
        write_file(QStringLiteral("settings.json"), "\xEF\xBB\xBF{\"ppi\": 600, \"bg_color\": \"\xEC\x83\x89\"}");
        QString warning;
        const Config cfg = load_config(&warning);
        QVERIFY2(warning.isEmpty(), qPrintable(warning));
        QCOMPARE(cfg_int(cfg, "ppi", 0), 600);
        QCOMPARE(cfg_string(cfg, "bg_color", QString()), QStringLiteral("색"));
        QCOMPARE(cfg.begin().key(), std::string("ppi"));
        QVERIFY(save_config(cfg));
        // The saved file starts directly with the brace, so the mark is not carried over.
        QVERIFY(read_file(QStringLiteral("settings.json")).startsWith("{\n  \"ppi\": 600,"));
    }

    void write_in_locked_folder_data()
    {
        QTest::addColumn<bool>("file_exists");
        QTest::addColumn<bool>("written");

        QTest::newRow("no file: fails with a reason") << false << false;
        QTest::newRow("writable file: written in place") << true << true;
    }

    void write_in_locked_folder()
    {
        QFETCH(bool, file_exists);
        QFETCH(bool, written);
        // The file has to exist before the folder is locked, because afterwards no new entry can
        // be created.
        if (file_exists)
            write_file(QStringLiteral("settings.json"), DEFAULT_FILE);
        if (!lock_folder())
            QSKIP("permission bits do not bind this user (root)");

        Config cfg = default_config();
        cfg["ppi"] = 600;
        QString error;
        // The folder's write bit governs creating and renaming entries, not changing the content
        // of an existing file. So a save must still succeed when the file is there, even if a
        // temporary file beside it cannot be made.
        QCOMPARE(save_config(cfg, &error), written);
        if (written) {
            QVERIFY(error.isEmpty());
            QCOMPARE(cfg_int(load_config(), "ppi", 0), 600);
        } else {
            QVERIFY2(error.contains(shown(QStringLiteral("settings.json"))), qPrintable(error));
            QVERIFY(!QFileInfo::exists(QStringLiteral("settings.json")));
        }
    }

    // A reader returns its fallback when the key is absent or the value is of another kind: true
    // is not read as 1, and the text 12 is not read as a number. Integers and floats are both
    // accepted by cfg_int and cfg_number.
    void typed_reads_data()
    {
        QTest::addColumn<QByteArray>("value");  // JSON text under "k"; empty: no key
        QTest::addColumn<int>("as_int");
        QTest::addColumn<double>("as_number");
        QTest::addColumn<bool>("as_bool");
        QTest::addColumn<QString>("as_string");

        // fallbacks: -1, -1.5, false, "fb"
        QTest::newRow("absent") << QByteArray() << -1 << -1.5 << false << "fb";
        QTest::newRow("integer") << QByteArray("42") << 42 << 42.0 << false << "fb";
        QTest::newRow("float truncates toward zero") << QByteArray("2.9") << 2 << 2.9 << false << "fb";
        QTest::newRow("negative float truncates toward zero") << QByteArray("-2.9") << -2 << -2.9 << false << "fb";
        // 10000000000 exceeds INT_MAX, 2147483647, so cfg_int is expected to return the limit, not
        // a wrapped value, while cfg_number still gives 1e10.
        QTest::newRow("beyond int clamps") << QByteArray("10000000000") << INT_MAX << 1e10 << false << "fb";
        QTest::newRow("below int clamps") << QByteArray("-1e300") << INT_MIN << -1e300 << false << "fb";
        QTest::newRow("text of a number") << QByteArray("\"12\"") << -1 << -1.5 << false << "12";
        QTest::newRow("boolean") << QByteArray("true") << -1 << -1.5 << true << "fb";
        QTest::newRow("null") << QByteArray("null") << -1 << -1.5 << false << "fb";
    }

    void typed_reads()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, as_int);
        QFETCH(double, as_number);
        QFETCH(bool, as_bool);
        QFETCH(QString, as_string);
        Config cfg = Config::object();
        // An empty array stands for a missing key, which differs from the null row, where the key
        // exists with a null value.
        if (!value.isEmpty())
            cfg["k"] = Config::parse(value.toStdString());
        QCOMPARE(cfg_int(cfg, "k", -1), as_int);
        QCOMPARE(cfg_number(cfg, "k", -1.5), as_number);
        QCOMPARE(cfg_bool(cfg, "k", false), as_bool);
        QCOMPARE(cfg_string(cfg, "k", QStringLiteral("fb")), as_string);
    }
};

QTEST_MAIN(TestConfig)
#include "test_config.moc"
