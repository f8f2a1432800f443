#pragma once

#include <QStyledItemDelegate>

class QTextDocument;

// Paints a search result's rich text: the name, category and language on one line, the excerpt
// below, one line each (long texts are cut at the right edge). The find window and the pick window
// show their results with it.
class ResultDelegate : public QStyledItemDelegate {
  public:
    // An item's routine counter, and the rich text html() makes.
    static constexpr int CounterRole = Qt::UserRole;
    static constexpr int HtmlRole = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    // A result's rich text from the worker's marked name and excerpt and a plain category and
    // language name.
    static QString html(const QString& nameHtml, const QString& category, const QString& language,
                        const QString& excerptHtml);

    // The colour of a result's category beside its name: dimmer than the text yet readable on
    // the list's base, and the highlight's text colour on the selected result.
    static QColor categoryColour(const QPalette& palette, bool selected);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    static void setUp(QTextDocument& document, const QStyleOptionViewItem& opt,
                      const QModelIndex& index);
};
