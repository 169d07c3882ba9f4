// Turns firmware image files into a C++ source that carries their bytes unchanged, so the device
// layers find the images without Qt resources or files beside the program.
//
// Usage: embed_firmware_images OUTPUT.cpp NAME=FILE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct tImageFile {
    std::string Name;
    std::string Path;
};

// The bytes as string literals, one per line of the image; anything but plain printable ASCII is
// written as a three-digit octal escape so that no following character can extend it.
std::string Literal(const std::string& Bytes) {
    std::string out = "    \"";
    char escape[8];
    for (size_t i = 0; i < Bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Bytes[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
            if (i + 1 < Bytes.size()) out += "\"\n    \"";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

bool ReadFile(const std::string& Path, std::string& Bytes) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) return false;
    Bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp NAME=FILE...\n", argv[0]);
        return 2;
    }
    std::vector<tImageFile> images;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "embed_firmware_images: expected NAME=FILE, got %s\n", argv[i]);
            return 2;
        }
        images.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    }

    std::string source = "// Generated at build time by embed_firmware_images; edits are lost.\n";
    for (const auto& image : images) source += "// " + image.Name + ": " + image.Path + "\n";
    source += "#include \"EmbeddedFirmwareTable.h\"\n\nnamespace {\n";
    for (const auto& image : images) {
        std::string bytes;
        if (!ReadFile(image.Path, bytes)) {
            std::fprintf(stderr, "embed_firmware_images: cannot read %s\n", image.Path.c_str());
            return 1;
        }
        source += "\nconstexpr char " + image.Name + "[] =\n" + Literal(bytes) + ";\n";
    }
    source += "\nconstexpr tEmbeddedFirmwareImage Images[] = {\n";
    for (const auto& image : images)
        source += "    {\"" + image.Name + "\", {" + image.Name + ", sizeof " + image.Name + " - 1}},\n";
    source +=
        "};\n\n}  // namespace\n\nconstinit const std::span<const tEmbeddedFirmwareImage> "
        "EmbeddedFirmwareImages{Images};\n";

    std::ofstream out(argv[1], std::ios::binary);
    out << source;
    if (!out.flush()) {
        std::fprintf(stderr, "embed_firmware_images: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
