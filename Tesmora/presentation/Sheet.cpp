/*
 * Sets up a self-deleting, window-modal dialog and the layered background on which its content is
 * laid out.
 */
#include "Tesmora/presentation/Sheet.h"

#include "Tesmora/style/VisualEffectView.h"

#include <QVBoxLayout>

Sheet::Sheet(QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}

QVBoxLayout *Sheet::materialColumn()
{
    // This becomes the sheet's own layout, and a widget takes only one, so call this once per
    // sheet.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *material = new VisualEffectView(VisualEffectView::Material::hudWindow,
        VisualEffectView::BlendingMode::withinWindow, VisualEffectView::State::active);
    outer->addWidget(material);
    auto *column = new QVBoxLayout(material);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}
