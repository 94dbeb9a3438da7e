#include "Tesmora/presentation/Sheet.h"

Sheet::Sheet(QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
}
