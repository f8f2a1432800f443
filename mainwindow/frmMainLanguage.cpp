#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>

#include "library/Languages.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"

// A routine's language: the box it is chosen in, in new and edit mode, and the caption that
// names it over the code pane while browsing.

namespace {

QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void frmMain::buildLanguageControls(QWidget* treeSide, QWidget* paneSide) {
    // Under the name box, as the name box is under the target category: uncovered with the
    // captions when the tree is hidden.
    lblLanguage = new QLabel(QStringLiteral("&Language"), treeSide);
    lblLanguage->setObjectName(QStringLiteral("lblLanguage"));
    lblLanguage->adjustSize();
    lblLanguage->hide();

    // Any name a language is known by can be typed; the list has the common ones first, and
    // typing completes a name from the list.
    cboLanguage = new QComboBox(treeSide);
    cboLanguage->setObjectName(QStringLiteral("cboLanguage"));
    cboLanguage->setAccessibleName(QStringLiteral("Routine language"));
    cboLanguage->setToolTip(QStringLiteral("The language of the routine's code"));
    cboLanguage->setEditable(true);
    cboLanguage->setInsertPolicy(QComboBox::NoInsert);
    cboLanguage->setMaxVisibleItems(20);
    bool common = true;
    for (const vantry::LanguageInfo& language : vantry::knownLanguages()) {
        if (common && !language.common) {
            cboLanguage->insertSeparator(cboLanguage->count());
            common = false;
        }
        cboLanguage->addItem(qString(language.name), qString(language.id));
    }
    // Typing completes any name a language is known by (its name, its id, a short name such
    // as "js"), an exact one first; leaving the box shows the language's own name.
    QStringList words;
    auto addWord = [&words](std::string_view word) {
        const QString text = qString(word);
        if (!text.isEmpty() && !words.contains(text, Qt::CaseInsensitive))
            words.append(text);
    };
    for (const vantry::LanguageInfo& language : vantry::knownLanguages()) addWord(language.name);
    for (const vantry::LanguageInfo& language : vantry::knownLanguages()) {
        addWord(language.id);
        for (const QString& alias : qString(language.aliases).split(QLatin1Char(' ')))
            addWord(alias.toStdString());
    }
    words.sort(Qt::CaseInsensitive);
    auto* completer = new QCompleter(words, cboLanguage);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    cboLanguage->setCompleter(completer);
    QComboBox* box = cboLanguage;
    connect(box->lineEdit(), &QLineEdit::editingFinished, box, [box] {
        const vantry::LanguageInfo* known = vantry::findLanguage(box->currentText().toStdString());
        const int index = known ? box->findData(qString(known->id)) : -1;
        if (index >= 0 && box->currentText() != box->itemText(index)) {
            box->setCurrentIndex(index);
            box->setEditText(box->itemText(index));
        }
    });
    cboLanguage->hide();
    lblLanguage->setBuddy(cboLanguage);
    // The code editor is coloured as the language chosen, as soon as it names one. The box
    // and the editor are the connections' own, not the window: the box loses the focus while
    // the window is taken apart.
    QPointer<TextPane> editor = txtCodeWindow[3];
    connect(cboLanguage, &QComboBox::currentTextChanged, editor, [editor](const QString& text) {
        const vantry::LanguageInfo* known = vantry::findLanguage(text.toStdString());
        if (known && editor)
            editor->setLanguage(qString(known->id));
    });

    // While browsing, the shown routine's language, at the right end of the tab strip's row.
    lblShownLanguage = new QLabel(paneSide);
    lblShownLanguage->setObjectName(QStringLiteral("lblShownLanguage"));
    lblShownLanguage->setTextFormat(Qt::PlainText);
    lblShownLanguage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void frmMain::setLanguageBox(const std::string& language) {
    // A language of a newer program, which this one knows by no name, shows as its id.
    const int index = cboLanguage->findData(QString::fromStdString(language));
    if (index >= 0)
        cboLanguage->setCurrentIndex(index);
    cboLanguage->setEditText(index >= 0 ? cboLanguage->itemText(index)
                                        : QString::fromStdString(language));
    txtCodeWindow[3]->setLanguage(QString::fromStdString(language));
}

QString frmMain::languageBoxText() const {
    return cboLanguage->currentText();
}

void frmMain::showRoutineLanguage(const std::string& language) {
    lblShownLanguage->setText(language.empty()
                                  ? QString()
                                  : QStringLiteral("Language: ") +
                                        QString::fromStdString(vantry::languageName(language)));
}
