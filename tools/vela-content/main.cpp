// vela-content CONTENT_DIR OUT: builds the show's content from the sources in
// CONTENT_DIR. OUT ending in ".pak" is written as an archive; any other OUT
// is a folder that receives the entries as loose files (xm/ballfire.xm, ...).
// vela-content --xm TUNE.txt OUT.xm compiles one tune, for work on the music.
// vela-content --scene CONTENT_DIR OUT_DIR builds only the scene and its line
// drawings, for work on the scene; its errors read "file:line: message".
// Exit status 0 on success, 1 on a failed build, 2 on wrong usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "content/builder.h"
#include "content/music_text.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vela-content CONTENT_DIR OUT\n"
                 "         OUT ending in .pak: write the archive; otherwise a folder for loose files\n"
                 "       vela-content --xm TUNE.txt OUT.xm\n"
                 "         compile one tune\n"
                 "       vela-content --scene CONTENT_DIR OUT_DIR\n"
                 "         build only the scene (vela.3dk) and its line drawings\n");
    return 2;
}

int compileOne(const char* source, const char* target) {
    vela::XmModule module;
    std::string error;
    std::vector<vela::u8> bytes;
    if (!vela::compileMusicFile(source, module, error) || !vela::writeXm(module, bytes, error)) {
        std::fprintf(stderr, "vela-content: %s\n", error.c_str());
        return 1;
    }
    FILE* f = std::fopen(target, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "vela-content: %s: cannot be written\n", target);
        return 1;
    }
    std::printf("%s: %zu bytes, %zu orders, %zu patterns, %zu instruments\n", target, bytes.size(),
                module.orders.size(), module.patterns.size(), module.instruments.size());
    return 0;
}

int buildSceneOnly(const char* contentDir, const char* folder) {
    vela::FolderSink sink(folder);
    vela::BuildContext context;
    context.contentDir = contentDir;
    context.sink = &sink;
    std::string error;
    if (!vela::buildScene(context, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (const std::string& line : context.log) std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--xm") == 0) return compileOne(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--scene") == 0) return buildSceneOnly(argv[2], argv[3]);
    if (argc != 3 || argv[1][0] == '-') return usage();
    std::string out = argv[2];
    bool pak = out.size() >= 4 && out.compare(out.size() - 4, 4, ".pak") == 0;
    vela::PakSink pakSink(out);
    vela::FolderSink folderSink(out);
    vela::BuildContext context;
    context.contentDir = argv[1];
    context.sink = pak ? static_cast<vela::ContentSink*>(&pakSink) : &folderSink;
    std::string error;
    if (!vela::buildContent(context, error)) {
        std::fprintf(stderr, "vela-content: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& line : context.log) std::printf("%s\n", line.c_str());
    std::printf("vela-content: wrote %s\n", out.c_str());
    return 0;
}
