#include "mainwindow/CodeHighlighter.h"

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/highlightstate.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTextBlock>
#include <QTextBlockUserData>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <exception>
#include <map>

namespace {

using Kind = CodeHighlighter::Kind;

// The definition file of each language: ours (in the program's "highlight" folder) where the
// library has none or an older one, else the library's own.
struct Definition {
    const char* language;
    const char* file;
    bool ours;
};
constexpr Definition kDefinitions[] = {
    {"ada", "ada.lang", false},
    {"asm", "asm.lang", false},
    {"awk", "awk.lang", false},
    {"bat", "bat.lang", false},
    {"c", "c.lang", false},
    {"cobol", "cobol.lang", false},
    {"cpp", "cpp.lang", false},
    {"csharp", "csharp.lang", false},
    {"css", "css.lang", false},
    {"d", "d.lang", false},
    {"diff", "diff.lang", false},
    {"erlang", "erlang.lang", false},
    {"fortran", "fortran.lang", false},
    {"go", "go.lang", false},
    {"groovy", "groovy.lang", false},
    {"haskell", "haskell.lang", false},
    {"html", "html.lang", false},
    {"ini", "conf.lang", false},
    {"java", "java.lang", false},
    {"javascript", "javascript.lang", false},
    {"json", "json.lang", false},
    {"kotlin", "kotlin.lang", true},
    {"latex", "latex.lang", false},
    {"lisp", "lisp.lang", false},
    {"lua", "lua.lang", false},
    {"makefile", "makefile.lang", false},
    {"markdown", "markdown.lang", true},
    {"ocaml", "caml.lang", false},
    {"pascal", "pascal.lang", false},
    {"perl", "perl.lang", false},
    {"php", "php.lang", false},
    {"powershell", "powershell.lang", true},
    {"prolog", "prolog.lang", false},
    {"python", "python.lang", true},
    {"r", "r.lang", false},
    {"ruby", "ruby.lang", false},
    {"rust", "rust.lang", false},
    {"scala", "scala.lang", false},
    {"scheme", "scheme.lang", false},
    {"shellscript", "shellscript.lang", true},
    {"sql", "sql.lang", false},
    {"swift", "swift.lang", true},
    {"tcl", "tcl.lang", false},
    {"typescript", "typescript.lang", true},
    {"xml", "xml.lang", false},
    {"yaml", "yaml.lang", true},
};

const Definition* definitionOf(const QString& language) {
    for (const Definition& d : kDefinitions) {
        if (language == QLatin1String(d.language))
            return &d;
    }
    return nullptr;
}

// The program's own definitions: beside the program, or in its installed data folder.
QString ourFolder() {
    const QString program = QCoreApplication::applicationDirPath();
    const QString beside = program + QStringLiteral("/highlight");
    if (QFileInfo(beside).isDir())
        return beside;
    return QDir::cleanPath(program + QStringLiteral("/" VANTRY_DATA_FROM_BINDIR "/highlight"));
}

// The library's element names, sorted into the kinds the palette colours.
const std::map<std::string, Kind>& elementKinds() {
    static const std::map<std::string, Kind> kinds = {
        {"keyword", Kind::Keyword},      {"type", Kind::Type},
        {"classname", Kind::Type},       {"usertype", Kind::Type},
        {"string", Kind::String},        {"regexp", Kind::String},
        {"specialchar", Kind::String},   {"comment", Kind::Comment},
        {"todo", Kind::Comment},         {"number", Kind::Number},
        {"preproc", Kind::Preprocessor}, {"variable", Kind::Preprocessor},
    };
    return kinds;
}

// The state the library reached at the end of a line.
struct LineState : QTextBlockUserData {
    srchilite::HighlightStatePtr current;
    srchilite::HighlightStateStackPtr stack;
};

constexpr int kPendingState = 0x40000000;

}  // namespace

// One language's rules, and the spans of the line being coloured.
class CodeHighlighter::Engine {
  public:
    explicit Engine(const Definition& definition) {
        static srchilite::RegexRuleFactory factory;
        static srchilite::LangDefManager manager(&factory);
        // Parsed once per language and program run.
        static std::map<std::string, srchilite::HighlightStatePtr> parsed;
        const std::string key = definition.file + std::string(definition.ours ? "+" : "");
        auto found = parsed.find(key);
        if (found == parsed.end()) {
            srchilite::HighlightStatePtr state;
            try {
                if (definition.ours)
                    state = manager.getHighlightState(ourFolder().toStdString(), definition.file);
                else
                    state = manager.getHighlightState(srchilite::Settings::retrieveDataDir(),
                                                      definition.file);
            } catch (const std::exception&) {
                // A definition that is missing or does not parse: the code stays plain.
            }
            found = parsed.emplace(key, state).first;
        }
        main_ = found->second;
        if (!main_)
            return;
        highlighter_ = std::make_unique<srchilite::SourceHighlighter>(main_);
        formatters_ = std::make_unique<srchilite::FormatterManager>(
            srchilite::FormatterPtr(new Collector(this, Kind::Plain)));
        for (const auto& [element, kind] : elementKinds())
            formatters_->addFormatter(element, srchilite::FormatterPtr(new Collector(this, kind)));
        highlighter_->setFormatterManager(formatters_.get());
        highlighter_->setFormatterParams(&params_);
        highlighter_->setOptimize(false);
    }

    bool usable() const { return main_ != nullptr; }

    // Colours one line from the state before it (none: the start of the text), and gives the
    // state after it.
    QList<Span> line(QStringView text, const LineState* before, LineState& after) {
        spans_.clear();
        if (before && before->current) {
            highlighter_->setCurrentState(before->current);
            highlighter_->setStateStack(srchilite::HighlightStateStackPtr(
                new srchilite::HighlightStateStack(*before->stack)));
        } else {
            highlighter_->setCurrentState(main_);
            highlighter_->clearStateStack();
        }
        if (text.size() <= kMaxLineLength) {
            const QByteArray utf8 = text.toUtf8();
            highlighter_->highlightParagraph(std::string(utf8.constData(), size_t(utf8.size())));
            if (utf8.size() != text.size())
                toUtf16(utf8);
        }
        after.current = highlighter_->getCurrentState();
        after.stack = srchilite::HighlightStateStackPtr(
            new srchilite::HighlightStateStack(*highlighter_->getStateStack()));
        return spans_;
    }

    // A number that changes whenever the state does, for the block state.
    static int stateNumber(const LineState& state) {
        size_t hash = state.current ? state.current->getId() : 0;
        srchilite::HighlightStateStack copy = *state.stack;
        while (!copy.empty()) {
            hash = hash * 31 + (copy.top() ? copy.top()->getId() : 0) + 1;
            copy.pop();
        }
        return int(hash % 0x3FFFFFFF);
    }

  private:
    struct Collector : srchilite::Formatter {
        Collector(Engine* engine, Kind kind) : engine(engine), kind(kind) {}
        void format(const std::string& s, const srchilite::FormatterParams* params) override {
            if (kind == Kind::Plain || !params || params->start < 0 || s.empty())
                return;
            engine->spans_.append({params->start, int(s.size()), kind});
        }
        Engine* engine;
        Kind kind;
    };

    // The spans' byte offsets as UTF-16 offsets.
    void toUtf16(const QByteArray& utf8) {
        QList<int> at(utf8.size() + 1);
        int unit = 0;
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            at[i] = unit;
            const auto c = static_cast<unsigned char>(utf8[i]);
            if ((c & 0xC0) != 0x80)
                unit += c >= 0xF0 ? 2 : 1;
        }
        at[utf8.size()] = unit;
        for (Span& span : spans_) {
            const int end = span.start + span.length;
            span.start = at[std::min<qsizetype>(span.start, utf8.size())];
            span.length = at[std::min<qsizetype>(end, utf8.size())] - span.start;
        }
    }

    srchilite::HighlightStatePtr main_;
    std::unique_ptr<srchilite::SourceHighlighter> highlighter_;
    std::unique_ptr<srchilite::FormatterManager> formatters_;
    srchilite::FormatterParams params_;
    QList<Span> spans_;
};

CodeHighlighter::CodeHighlighter(QTextDocument* document, const QString& language, Scheme scheme)
    : QSyntaxHighlighter(document), language_(language), scheme_(scheme) {
    // The base class colours the document from the next turn of the event loop on, once all
    // of this is made.
    if (const Definition* definition = definitionOf(language)) {
        engine_ = std::make_unique<Engine>(*definition);
        if (!engine_->usable())
            engine_.reset();
    }
    makeFormats();
}

CodeHighlighter::~CodeHighlighter() = default;

bool CodeHighlighter::canHighlight(const QString& language) {
    return definitionOf(language) != nullptr;
}

QColor CodeHighlighter::colorFor(Kind kind, Scheme scheme) {
    if (scheme == Scheme::Dark) {
        // Each keeps a contrast of at least 4.5:1 on black and on a dark grey base (#3C3C3C).
        switch (kind) {
            case Kind::Plain:
                return {};
            case Kind::Type:
                return QColor(0x6E, 0xD6, 0xD6);
            case Kind::Preprocessor:
                return QColor(0xE6, 0xC8, 0x5A);
            default:
                break;
        }
    } else {
        // Each keeps a contrast of at least 4.5:1 on white and on light grey (#C0C0C0).
        switch (kind) {
            case Kind::Plain:
                return {};
            case Kind::Type:
                return QColor(0x00, 0x4C, 0x54);
            case Kind::Preprocessor:
                return QColor(0x6B, 0x3A, 0x00);
            default:
                break;
        }
    }
    // Keywords, strings, comments and numbers in the colours Visual Basic code has.
    const VbHighlighter::Kind same = kind == Kind::Keyword   ? VbHighlighter::Kind::Keyword
                                     : kind == Kind::String  ? VbHighlighter::Kind::String
                                     : kind == Kind::Comment ? VbHighlighter::Kind::Comment
                                                             : VbHighlighter::Kind::Number;
    return VbHighlighter::colorFor(same, scheme);
}

void CodeHighlighter::makeFormats() {
    for (int k = 0; k < kKinds; ++k) {
        formats_[k] = QTextCharFormat();
        const QColor color = colorFor(Kind(k), scheme_);
        if (color.isValid())
            formats_[k].setForeground(color);
    }
}

void CodeHighlighter::setScheme(Scheme scheme) {
    if (scheme == scheme_)
        return;
    scheme_ = scheme;
    makeFormats();
    rehighlight();
}

void CodeHighlighter::startRound() {
    if (inRound_)
        return;
    inRound_ = true;
    if (!clock_.isValid())
        clock_.start();
    spentNs_ = 0;
    lastLineEndNs_ = -1;
    // The round ends with this turn of the event loop; what is pending then goes on in the next.
    QTimer::singleShot(0, this, [this] {
        inRound_ = false;
        if (pending_)
            resume();
    });
}

void CodeHighlighter::setHeld(bool held) {
    if (held == held_)
        return;
    held_ = held;
    if (!held_ && pending_)
        QTimer::singleShot(0, this, [this] {
            if (!inRound_)
                resume();
        });
}

void CodeHighlighter::resume() {
    if (!pending_ || firstPending_.isNull() || held_)
        return;
    QTextBlock block = firstPending_.block();
    // Edits since may have moved it past other pending lines.
    while (block.previous().isValid() && block.previous().userState() == kPendingState)
        block = block.previous();
    pending_ = false;
    if (block.isValid())
        rehighlightBlock(block);
}

void CodeHighlighter::highlightBlock(const QString& text) {
    if (!engine_)
        return;
    startRound();
    // The budget counts the time of colouring: each line's, and the time from the line before
    // when this one follows it straight away (the line's layout). A longer gap is other work,
    // such as a slice of text being put in.
    constexpr qint64 kFollowsNs = 1000000;
    const qint64 start = clock_.nsecsElapsed();
    if (lastLineEndNs_ >= 0 && start - lastLineEndNs_ < kFollowsNs)
        spentNs_ += start - lastLineEndNs_;
    lastLineEndNs_ = start;
    const QTextBlock block = currentBlock();
    const QTextBlock previous = block.previous();
    const bool after = previous.isValid();
    const auto* before = after ? static_cast<const LineState*>(previous.userData()) : nullptr;
    if ((after && previousBlockState() == kPendingState) || spentNs_ >= kBudgetMs * 1000000LL ||
        (after && !before) || held_) {
        if (!pending_) {
            pending_ = true;
            firstPending_ = QTextCursor(block);
        }
        // The colours it had stay until it is coloured again: no line is laid out anew for it.
        if (const QTextLayout* layout = block.layout()) {
            for (const QTextLayout::FormatRange& range : layout->formats())
                setFormat(range.start, range.length, range.format);
        }
        setCurrentBlockState(kPendingState);
        return;
    }
    auto* state = new LineState;
    for (const Span& span : engine_->line(text, before, *state))
        setFormat(span.start, span.length, formats_[int(span.kind)]);
    setCurrentBlockState(Engine::stateNumber(*state));
    setCurrentBlockUserData(state);
    lastLineEndNs_ = clock_.nsecsElapsed();
    spentNs_ += lastLineEndNs_ - start;
}

QList<QList<CodeHighlighter::Span>> CodeHighlighter::spansOf(const QString& language,
                                                             const QString& text) {
    QList<QList<Span>> lines;
    const Definition* definition = definitionOf(language);
    if (!definition)
        return lines;
    Engine engine(*definition);
    if (!engine.usable())
        return lines;
    LineState state[2];
    int at = 0;
    bool first = true;
    for (QStringView line : QStringView(text).split(u'\n')) {
        lines.append(engine.line(line, first ? nullptr : &state[at], state[1 - at]));
        at = 1 - at;
        first = false;
    }
    return lines;
}
