/*
 * Draws list items whose text is HTML: the style paints the item without its text, then a
 * QTextDocument made from HtmlRole is drawn over it. paint and sizeHint both build that document
 * through setUp, so the height asked for fits what is drawn.
 */
#include "mainwindow/ResultDelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QTextDocument>
#include <cmath>

#include "platform/ThemeColours.h"

QString ResultDelegate::html(const QString& nameHtml, const QString& category,
                             const QString& language, const QString& excerptHtml) {
    // The name and excerpt go in as they are, so they must already be escaped; the category and
    // language are plain and are escaped here.
    return nameHtml + QStringLiteral(" <span class=\"category\">&mdash; ") +
           category.toHtmlEscaped() + QStringLiteral(" &middot; ") + language.toHtmlEscaped() +
           QStringLiteral("</span><br/>") + excerptHtml;
}

void ResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Without this the style would draw the item's own text beneath the document.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    QTextDocument document;
    setUp(document, opt, index);
    QAbstractTextDocumentLayout::PaintContext context;
    // Text without a colour of its own is drawn in the context's Text colour, so the selection's
    // colour has to be put there.
    context.palette.setColor(QPalette::Text, opt.state & QStyle::State_Selected
                                                 ? opt.palette.color(QPalette::HighlightedText)
                                                 : opt.palette.color(QPalette::Text));
    painter->save();
    painter->translate(opt.rect.topLeft());
    // The clip is in the moved coordinates: an item at (0, 40), 300 by 36, clips to (0, 0), 300 by
    // 36.
    painter->setClipRect(opt.rect.translated(-opt.rect.topLeft()));
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

QSize ResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QTextDocument document;
    setUp(document, opt, index);
    // Rounded up so that the last line is not cut: 35.2 gives 36.
    return QSize(opt.rect.width(), static_cast<int>(std::ceil(document.size().height())));
}

QColor ResultDelegate::categoryColour(const QPalette& palette, bool selected) {
    if (selected)
        return palette.color(QPalette::HighlightedText);
    return secondaryText(palette.color(QPalette::Text), palette.color(QPalette::Base));
}

void ResultDelegate::setUp(QTextDocument& document, const QStyleOptionViewItem& opt,
                           const QModelIndex& index) {
    document.setDefaultFont(opt.font);
    document.setDocumentMargin(3);
    const QString category = categoryColour(opt.palette, opt.state & QStyle::State_Selected).name();
    // Set before setHtml, since a default style sheet applies just to HTML put in after it.
    document.setDefaultStyleSheet(QStringLiteral(".category { color: %1; }").arg(category));
    document.setHtml(index.data(HtmlRole).toString());
    QTextOption wrap = document.defaultTextOption();
    wrap.setWrapMode(QTextOption::NoWrap);
    document.setDefaultTextOption(wrap);
}
