// hostjournal: the plug-ins' log records, kept for the host program.
#include "host_internal.h"

#include <cstdio>

extern "C" {

void loggerMessage(int32_t level, int32_t line, const char *file, uint32_t code, const char *text) {
    hostcoreLog(level, line, file, code, text);
}

void hostWriteLog(FILE *stream) {
    const HostLogRecord *records = hostLogRecords();
    for (size_t i = 0; i < hostLogCount(); ++i)
        std::fprintf(stream, "level %d %s:%d code 0x%08X text '%s'\n", records[i].level, records[i].file,
                     records[i].line, records[i].code, records[i].text);
}

} // extern "C"
