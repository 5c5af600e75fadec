// The headless host: the same pictures, no window. Retraces are paced in
// real time at the mode's refresh rate so the show keeps time with its
// music; VELA_CAPTURE keeps chosen pictures as PNG files.
#include "platform/host.h"

namespace vela {

namespace {

class HeadlessHost : public HostBase {
public:
    explicit HeadlessHost(bool paced) : HostBase(paced) {}
    const char* name() const override { return "headless"; }

protected:
    bool wantsPictures() const override { return false; }
    void show(const Picture&, VideoCard&) override {}
};

}  // namespace

std::unique_ptr<Host> makeHeadlessHost(bool paced) { return std::make_unique<HeadlessHost>(paced); }

}  // namespace vela
