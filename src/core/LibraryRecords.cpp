#include "core/LibraryRecords.h"

void registerLibraryMetaTypes()
{
    static const int songType = qRegisterMetaType<Song>("Song");
    Q_UNUSED(songType);
}
