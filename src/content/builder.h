// The content build: a list of steps, each turning sources under the content
// folder into archive entries, and the sinks the entries go to (an archive
// such as vela.pak, or a folder of loose files for listening and viewing).
// Steps run in order; the first failure stops the build with a message.
#pragma once

#include <string>
#include <vector>

#include "std/_def.h"

namespace vela {

class ContentSink {
public:
    virtual ~ContentSink() = default;
    // Stores one entry; `name` uses backslashes ("xm\ballfire.xm").
    virtual bool put(const std::string& name, const std::vector<u8>& bytes, std::string& error) = 0;
    // Makes everything stored so far final.
    virtual bool finish(std::string& error) = 0;
};

// Writes an archive. The archive is built beside `path` and renamed over it
// only when finish() succeeds, so a failed build never leaves half a file.
class PakSink : public ContentSink {
public:
    explicit PakSink(std::string path);
    ~PakSink() override;
    bool put(const std::string& name, const std::vector<u8>& bytes, std::string& error) override;
    bool finish(std::string& error) override;

private:
    bool begin(std::string& error);
    std::string path;
    std::string workPath;
    struct State;
    State* state = nullptr;
};

// Writes each entry as a file below a folder: "xm\ballfire.xm" becomes
// FOLDER/xm/ballfire.xm.
class FolderSink : public ContentSink {
public:
    explicit FolderSink(std::string folder) : folder(std::move(folder)) {}
    bool put(const std::string& name, const std::vector<u8>& bytes, std::string& error) override;
    bool finish(std::string&) override { return true; }

private:
    std::string folder;
};

struct BuildContext {
    std::string contentDir;  // the content/ folder
    ContentSink* sink = nullptr;
    std::vector<std::string> log;  // one line per entry made
};

struct BuildStep {
    const char* name;
    bool (*run)(BuildContext& context, std::string& error);
};

// The steps of a full build, in order.
const std::vector<BuildStep>& contentSteps();

// Runs every step, then finishes the sink.
bool buildContent(BuildContext& context, std::string& error);

// The music step on its own: compiles each tune of contentDir/music and
// stores it as "xm\<tune>.xm".
bool buildMusic(BuildContext& context, std::string& error);

// The scene step: compiles contentDir/scene/*.scene into "vela.3dk" and
// draws the scene's line drawings (scene_build.cpp).
bool buildScene(BuildContext& context, std::string& error);

// The tunes of the show, as (source file, archive entry).
struct TuneSource {
    const char* source;
    const char* entry;
};
const std::vector<TuneSource>& showTunes();

}  // namespace vela
