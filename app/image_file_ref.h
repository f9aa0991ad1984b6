#pragma once

#include <QString>

// A reference to one file on the local file system, by its path. Never its content.
struct ImageFileRef
{
    QString path;
};
