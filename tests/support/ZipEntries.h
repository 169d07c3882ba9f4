// Reading a zip archive back in tests: every entry by name, with its contents.
#pragma once

#include <zip.h>

#include <map>
#include <string>

// Nothing when the archive does not open or fails libzip's consistency check, so that a
// damaged archive shows as missing entries.
inline std::map<std::string, std::string> ZipEntries(const std::string& Path) {
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* z = zip_open(Path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!z) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        std::string data(size_t(st.size), '\0');
        if (zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0)) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        entries[st.name] = data;
    }
    zip_discard(z);
    return entries;
}
