// Captions: the lines that name a figure or table ("Figure 3:", "Table 2.",
// "그림 1"), with the lines of their block that run on under them.

#include "page.h"

#include <QRegularExpression>

#include <cmath>

namespace figures {

namespace {

const QRegularExpression& caption_re()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:(?<kind>fig(?:ure|ura|ur|\\.)?|table|tab\\.|abbildung|abb\\.|tabelle|tableau|tabla|"
                       "tabella|tabela|tabell|tabel|tabulka|taulukko|táblázat|таблица|tablo|cuadro|quadro|"
                       "afbeelding|rysunek|rys\\.|obrázek|obr\\.|kuva|ábra|рисунок|рис\\.|фигура|малюнок|таблиця|табл\\.|"
                       "slika|tablica|tabuľka|şekil|figuur|bild|σχήμα|πίνακας|hình|bảng|gambar|taula|tabelul|"
                       "scheme|schéma|esquema|chart|plate|exhibit|diagram|graph|illustration|photo|map|register|"
                       "algorithm(?:e|us)?|algoritm[oe]?|algorytm|алгоритм|"
                       "alg\\.|listing|listado|листинг|알고리즘|그림|표|图|圖|図|表|"
                       "شکل|شكل|الشكل|جدول|الجدول|איור|טבלה)(?!\\p{L})\\s*"
                       "(?<num>(?:[A-Z]\\.?)?[0-9\\x{0660}-\\x{0669}\\x{06F0}-\\x{06F9}]+"
                       "[0-9\\x{0660}-\\x{0669}\\x{06F0}-\\x{06F9}.\\-–]*[a-z]?|[IVXLC]+)"
                       // A slide's caption may go without a number ("Figure: A plot"),
                       // its label followed at once by a colon.
                       "|(?<bare_kind>figure|table|figura|tabla|tabela|tabella|tableau|abbildung|tabelle|"
                       "рисунок|таблица)(?=\\s?[:：]))(?<rest>.*)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption
            | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& delimiter_re()
{
    static const QRegularExpression re(QStringLiteral("^\\s*([:.|：\\-–—]|$)"));
    return re;
}

// The label word of a caption's opening, numbered or not.
QString kind_word(const QRegularExpressionMatch& m)
{
    return m.captured("kind") + m.captured("bare_kind");
}

bool is_algorithm_kind(const QString& k)
{
    return k.startsWith("alg") || k.startsWith("алг") || k == "알고리즘";
}

bool is_table_kind(const QString& k)
{
    // An algorithm's caption stands over it, between rules, as a table's does.
    static const QStringList kinds{"table", "tab.", "tabelle", "tableau", "tabla", "tabella", "tabela", "tabell",
                                   "tabel", "tabulka", "taulukko", "táblázat", "таблица", "таблиця", "табл.",
                                   "tablica", "tabuľka", "πίνακας", "bảng", "taula", "tabelul", "tablo", "cuadro",
                                   "quadro", "표", "表", "جدول", "الجدول", "טבלה"};
    return kinds.contains(k) || is_algorithm_kind(k);
}

ObjectType object_type(const QString& k)
{
    if (k == "listing" || k == "listado" || k == "листинг")
        return ObjectType::Listing;
    if (is_algorithm_kind(k))
        return ObjectType::Algorithm;
    return is_table_kind(k) ? ObjectType::Table : ObjectType::Figure;
}

bool is_cjk_kind(const QString& k)
{
    static const QStringList kinds{"그림", "표", "알고리즘", "图", "圖", "図", "表"};
    return kinds.contains(k);
}

struct CaptionLine {
    int elem;
    bool table;
    bool ruled; // an algorithm: only its rules say where it is
    ObjectType type;
    bool bare; // the label and number and nothing after them
    QString text; // the opening line, its label joined to its number
};

// A line's text in reading order. Right-to-left lines may come in the
// order they are drawn, left to right, in the letters' joined forms.
QString in_reading_order(const QString& text)
{
    static const QRegularExpression rtl(QStringLiteral("[\\x{0590}-\\x{08FF}\\x{FB1D}-\\x{FDFF}\\x{FE70}-\\x{FEFF}]"));
    if (!text.contains(rtl))
        return text;
    const QString plain = text.normalized(QString::NormalizationForm_KC);
    if (caption_re().match(plain).hasMatch())
        return plain;
    const std::u32string letters = plain.toStdU32String();
    return QString::fromStdU32String(std::u32string(letters.rbegin(), letters.rend()));
}

// The kind word of the caption that the line `e` opens, empty when it
// opens none; `text` gets the line in reading order.
QString caption_kind(const Elem& e, QString* text = nullptr)
{
    if (!e.first)
        return {};
    const QString line = in_reading_order(e.text);
    if (text)
        *text = line;
    const QRegularExpressionMatch m = caption_re().match(line);
    if (!m.hasMatch())
        return {};
    const QString bare_kind = m.captured("bare_kind");
    // Set in lower case it is a key and its value ("table: users").
    if (!bare_kind.isEmpty() && !bare_kind.at(0).isUpper())
        return {};
    const QString kind = kind_word(m).toLower();
    const bool cjk = is_cjk_kind(kind);
    // "Figure 3 shows ..." in running text is no caption: a caption has a
    // delimiter after its number or a bold label.
    // The number may have taken the delimiter already ("Fig. 3. Text").
    const bool delim = delimiter_re().match(m.captured("rest")).hasMatch() || m.captured("num").endsWith('.');
    // A CJK caption sets its number apart from its text; running text reads
    // on from the number into the next word ("表3.3和表3.4展示了").
    // Nor does it read on from its number into a particle after a space
    // ("図 5 は…").
    const QString rest = m.captured("rest");
    static const QRegularExpression particle(QStringLiteral("^\\s*[はがをにでともへのや]"));
    const bool set_apart = (rest.isEmpty() || !rest.at(0).isLetter()) && !particle.match(rest).hasMatch();
    return delim || e.bold || (cjk && set_apart) ? kind : QString();
}

// A justified line in a narrow measure may come apart at its wide spaces,
// a caption's label from its number ("Figure" | "16." | "Wide"). The line
// `i` when it holds the label word alone, read on into the piece beside it
// on the same baseline; else the line as it is.
Elem with_label_number(const std::vector<Elem>& elems, int i)
{
    const Elem& e = elems[i];
    if (e.dir != RIGHT || !e.first || i + 1 >= int(elems.size()))
        return e;
    const Elem& n = elems[i + 1];
    const double gap = n.bbox.x0 - e.bbox.x1;
    if (n.kind != Kind::Text || n.block != e.block || n.dir != e.dir || gap < -0.1 * e.size || gap > 2.5 * e.size
        || std::abs(n.bbox.y1 - e.bbox.y1) > 0.2 * e.size || std::abs(n.size - e.size) > 0.6)
        return e;
    const QString label = e.text.trimmed();
    Elem joined = e;
    joined.text = label + QLatin1Char(' ') + n.text.trimmed();
    const QRegularExpressionMatch m = caption_re().match(joined.text);
    if (!m.hasMatch() || kind_word(m).size() != label.size())
        return e;
    joined.bbox = unite(e.bbox, n.bbox);
    return joined;
}

// The lines that open a caption.
std::vector<CaptionLine> caption_lines(const std::vector<Elem>& elems, const std::vector<int>& texts)
{
    std::vector<CaptionLine> caps;
    for (int i : texts) {
        QString text;
        QString kind = caption_kind(elems[i], &text);
        if (kind.isEmpty()) {
            const Elem joined = with_label_number(elems, i);
            kind = caption_kind(joined, &text);
        }
        if (kind.isEmpty())
            continue;
        static const QRegularExpression word(QStringLiteral("\\w"), QRegularExpression::UseUnicodePropertiesOption);
        const bool bare = !caption_re().match(text).captured("rest").contains(word);
        caps.push_back({i, is_table_kind(kind), is_algorithm_kind(kind), object_type(kind), bare, text});
    }
    return caps;
}

} // namespace

// The caption's lines: its first line and the lines of its block that follow
// closely below at the same size.
Rect caption_extent(const std::vector<Elem>& elems, const std::vector<int>& texts, int cap,
                    std::vector<int>* members)
{
    const Elem& c = elems[cap];
    std::vector<int> blk;
    for (int i : texts)
        if (elems[i].block == c.block && elems[i].dir == c.dir)
            blk.push_back(i);
    std::stable_sort(blk.begin(), blk.end(), [&](int a, int b) {
        const Rect &ra = elems[a].bbox, &rb = elems[b].bbox;
        return ra.y0 != rb.y0 ? ra.y0 < rb.y0 : ra.x0 < rb.x0;
    });
    Rect box = c.bbox;
    members->push_back(cap);
    const double lh = c.bbox.y1 - c.bbox.y0;
    Rect row = c.bbox; // the last row taken, as far as it runs
    bool first_row = true;
    // The label may be set in a print of its own ("図 3" a size larger than
    // the text after it): the rows under it go by the text's size.
    double text_size = c.size;
    for (int i : blk) {
        const Elem& t = elems[i];
        // A caption that opens level with this one and over it (a label
        // set over a caption's first line) runs on under both.
        if (i != cap && t.bbox.y0 < box.y1 - 0.3 * lh && t.bbox.y1 > box.y0 + 0.3 * lh
            && xoverlap(t.bbox, c.bbox) > 0 && t.first && caption_re().match(in_reading_order(t.text)).hasMatch())
            break;
        // A piece further along the row last taken: the caption's text set
        // apart from its label (a CJK caption's quad splits the line in
        // two), or the rest of a justified row that came apart at its wide
        // spaces, which below the first row keeps within the caption.
        if (i != cap && t.bbox.y0 < row.y1 - 0.3 * lh && t.bbox.y1 > row.y0 + 0.3 * lh && t.bbox.x0 >= row.x1 - 1
            && t.bbox.x0 - row.x1 < 2 * lh
            && std::abs(t.size - (first_row ? c.size : text_size)) <= std::max(0.6, first_row ? 0.1 * c.size : 0.0)
            && (first_row || t.bbox.x1 <= box.x1 + 1)
            && !(t.first && caption_re().match(in_reading_order(t.text)).hasMatch())) {
            box = unite(box, t.bbox);
            row = unite(row, t.bbox);
            members->push_back(i);
            if (first_row && i != cap)
                text_size = t.size;
            continue;
        }
        if (i == cap || t.bbox.y0 < box.y1 - 0.3 * lh)
            continue; // same row (a caption beside it) or above
        // A line off to the side is the caption's neighbour's, set in the
        // same block when two captions stand side by side.
        if (xoverlap(t.bbox, box) <= 0)
            continue;
        if (t.first && caption_re().match(in_reading_order(t.text)).hasMatch())
            break;
        if (t.bbox.y0 - box.y1 > 0.6 * lh || std::abs(t.size - text_size) > 0.6)
            break;
        // A row of cells set wide apart under the caption's span (a table
        // that a writer put in the caption's block) is the object's first
        // row, not the caption's: a caption's line comes apart only at its
        // word spaces.
        if (c.dir == RIGHT) {
            std::vector<Rect> pieces;
            for (int j : blk)
                if (yoverlap(elems[j].bbox, t.bbox) > 0.5 * std::min(lh, t.bbox.y1 - t.bbox.y0)
                    && xoverlap(elems[j].bbox, box) > 0)
                    pieces.push_back(elems[j].bbox);
            std::sort(pieces.begin(), pieces.end(), [](const Rect& a, const Rect& b) { return a.x0 < b.x0; });
            bool cells = false;
            for (size_t k = 1; k < pieces.size(); ++k)
                cells = cells || pieces[k].x0 - pieces[k - 1].x1 > 2 * lh;
            if (cells)
                break;
        }
        box = unite(box, t.bbox);
        row = t.bbox;
        first_row = false;
        members->push_back(i);
    }
    return box;
}

bool opens_caption(const Elem& e)
{
    return e.kind == Kind::Text && !caption_kind(e).isEmpty();
}

void find_captions(Page& page)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<int>& texts = page.texts;
    std::vector<char> cap_line(elems.size(), 0);
    std::vector<Caption> caps;
    // The span of the body text: a label alone in the margin beside it
    // ("Fig. 3", pointing to the figure) is a note, not a caption.
    double body_x0 = 1e300, body_x1 = -1e300;
    for (int i : texts)
        if (elems[i].body) {
            body_x0 = std::min(body_x0, elems[i].bbox.x0);
            body_x1 = std::max(body_x1, elems[i].bbox.x1);
        }
    std::vector<QString> numbers; // each caption's number, as `caps`
    const std::vector<CaptionLine> lines = caption_lines(elems, texts);
    // Where the page's captions are set smaller than its text, a plain line
    // at the text's size that opens like one ("Table 1. The search ...",
    // a sentence run on from the page before) is running text.
    const double bs = page.bs;
    const auto smaller = [&](const CaptionLine& l) { return bs > 0 && elems[l.elem].size < bs - 0.75; };
    const bool captions_smaller = std::count_if(lines.begin(), lines.end(), smaller) >= 2;
    for (const auto& [c, table, ruled, type, bare, text] : lines) {
        if (captions_smaller && elems[c].body && !elems[c].bold && std::abs(elems[c].size - bs) <= 0.5)
            continue;
        std::vector<int> members;
        const Rect box = caption_extent(elems, texts, c, &members);
        if (bare && members.size() == 1 && (box.x1 < body_x0 || box.x0 > body_x1))
            continue;
        for (int m : members)
            cap_line[m] = 1;
        // A caption given again in a second language opens right under the
        // first with the same number: one caption of both.
        const double lh = elems[c].bbox.y1 - elems[c].bbox.y0;
        const QString num = caption_re().match(text).captured("num");
        size_t same = 0;
        for (; same < caps.size(); ++same) {
            const Caption& o = caps[same];
            if (o.table == table && xoverlap(o.box, box) > 0 && box.y0 >= o.box.y1 - 0.3 * lh
                && box.y0 - o.box.y1 < 0.6 * lh && numbers[same] == num)
                break;
        }
        if (same < caps.size()) {
            caps[same].box = unite(caps[same].box, box);
        } else {
            caps.push_back({c, table, ruled, box});
            numbers.push_back(num);
        }
    }
    page.cap_line = std::move(cap_line);
    page.caps = std::move(caps);
}

std::vector<ObjectLabel> object_labels(const Page& page, const std::vector<Rect>& boxes)
{
    const std::vector<Elem>& elems = page.elems;
    const std::vector<CaptionLine> caps = caption_lines(elems, page.texts);
    std::vector<ObjectLabel> out;
    for (const Rect& r : boxes) {
        ObjectLabel label;
        const CaptionLine* first = nullptr;
        bool mixed = false;
        for (const CaptionLine& c : caps) {
            const Rect& b = elems[c.elem].bbox;
            if (inter(b, r) <= 0.5 * std::max(area(b), 1e-6))
                continue;
            mixed = mixed || (first && first->type != c.type);
            const Rect* f = first ? &elems[first->elem].bbox : nullptr;
            if (!f || b.y0 < f->y0 - 1 || (b.y0 <= f->y0 + 1 && b.x0 < f->x0))
                first = &c;
        }
        if (first) {
            label.type = mixed ? ObjectType::Figure : first->type;
            label.caption = first->text.simplified();
        }
        out.push_back(std::move(label));
    }
    return out;
}

} // namespace figures
