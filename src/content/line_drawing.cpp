// Line drawings of scene units (see line_drawing.h): a depth pass over the
// units' faces, then every line sampled along its length and kept where it
// is not behind a face, drawn with soft round pens.
#include "content/line_drawing.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine3d/camera.h"

namespace vela {

namespace {

// A vertex after projection. x, y and w are filled only when `front` is set; otherwise they stay
// 0.
struct Projected {
    double x = 0, y = 0;  // pixels
    // Because w is 1/depth, a larger w is nearer. The depth buffer keeps the largest value, and 0
    // means no face.
    double w = 0;         // 1 / depth
    bool front = false;   // in front of the near distance
};

struct FaceInfo {
    u32 corner[3];
    double nx, ny, nz;  // normal in camera space
    bool facing;        // drawn by the engine from this view
};

// A vertex at or nearer than this camera depth is not projected. Any face or line that uses such a
// vertex is skipped whole, not clipped.
constexpr double kNear = 0.5;

// Two width × height buffers. depth_ holds the largest 1/depth of any face that covers a pixel
// centre; ink_ holds pen coverage from 0 to 1. All faces are filled before any line is drawn.
class Canvas {
public:
    Canvas(u32 w, u32 h) : w_(w), h_(h), depth_(static_cast<size_t>(w) * h, 0.0), ink_(static_cast<size_t>(w) * h, 0.0) {}

    // Fills a triangle using barycentric weights at pixel centres, over its bounding box clipped
    // to the canvas. Weights are divided by the signed area, so either winding gives positive
    // weights inside. w can be interpolated linearly on screen because 1/depth is linear under
    // perspective. Triangles of near-zero area are skipped.
    void fillDepth(const Projected& a, const Projected& b, const Projected& c) {
        const double minX = std::max(0.0, std::floor(std::min({a.x, b.x, c.x})));
        const double maxX = std::min(w_ - 1.0, std::ceil(std::max({a.x, b.x, c.x})));
        const double minY = std::max(0.0, std::floor(std::min({a.y, b.y, c.y})));
        const double maxY = std::min(h_ - 1.0, std::ceil(std::max({a.y, b.y, c.y})));
        const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::fabs(area) < 1e-9) return;
        for (double y = minY; y <= maxY; ++y)
            for (double x = minX; x <= maxX; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double l0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
                const double l1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
                const double l2 = 1 - l0 - l1;
                // A centre that lies exactly on an edge has a zero weight and is still filled, so
                // faces that share an edge leave no gap between them.
                if (l0 < 0 || l1 < 0 || l2 < 0) continue;
                const double wv = l0 * a.w + l1 * b.w + l2 * c.w;
                double& d = depth_[static_cast<size_t>(y) * w_ + static_cast<size_t>(x)];
                if (wv > d) d = wv;
            }
    }

    // A pen of the given radius along a to b; a sample is hidden when a
    // face lies clearly nearer at that pixel.
    void line(const Projected& a, const Projected& b, double radius) {
        // Takes three samples per pixel of length: a 10-pixel line gets 30 steps, which is 31
        // samples counting both ends. A line of zero length still gets two samples at one point.
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        const int steps = std::max(1, static_cast<int>(std::ceil(len * 3)));
        for (int i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            const double x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
            const double wv = a.w + (b.w - a.w) * t;
            if (!visible(x, y, wv)) continue;
            dab(x, y, radius);
        }
    }

    // Ink 0 becomes 255 (white) and ink 1 becomes 0 (black).
    void toGrey(GreyPicture& out) const {
        out.width = w_;
        out.height = h_;
        out.pixels.resize(ink_.size());
        for (size_t i = 0; i < ink_.size(); ++i)
            out.pixels[i] = static_cast<u8>(std::lround(255.0 * (1.0 - std::min(1.0, ink_[i]))));
    }

private:
    bool visible(double x, double y, double wv) const {
        // The nearest depth around the point: an edge lies on the border of
        // its own faces, so the test looks at the pixel the sample is in
        // and accepts a small margin.
        const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
        // A sample off the canvas counts as visible; dab clips it anyway.
        if (px < 0 || py < 0 || px >= static_cast<int>(w_) || py >= static_cast<int>(h_)) return true;
        const double d = depth_[static_cast<size_t>(py) * w_ + static_cast<size_t>(px)];
        // The sample passes within 1.5% of the stored value. For example, a face at depth 10
        // stores w = 0.1, and a sample passes down to w = 0.0985, that is up to a depth of about
        // 10.15.
        return wv >= d * 0.985;
    }

    // Draws a soft round dot. Coverage is 1 inside `radius`, falls to 0 over one pixel, and is 0
    // beyond radius + 0.5. With radius 0.55, a pixel centre 0.6 away gets 0.45. Taking the maximum
    // instead of adding means overlapping dabs along a line never grow darker than one dab.
    void dab(double x, double y, double radius) {
        const int x0 = static_cast<int>(std::floor(x - radius - 1)), x1 = static_cast<int>(std::ceil(x + radius + 1));
        const int y0 = static_cast<int>(std::floor(y - radius - 1)), y1 = static_cast<int>(std::ceil(y + radius + 1));
        for (int py = std::max(0, y0); py <= std::min(static_cast<int>(h_) - 1, y1); ++py)
            for (int px = std::max(0, x0); px <= std::min(static_cast<int>(w_) - 1, x1); ++px) {
                const double d = std::hypot(px + 0.5 - x, py + 0.5 - y);
                const double cover = std::clamp(radius + 0.5 - d, 0.0, 1.0);
                double& ink = ink_[static_cast<size_t>(py) * w_ + static_cast<size_t>(px)];
                ink = std::max(ink, cover);
            }
    }

    u32 w_, h_;
    std::vector<double> depth_;
    std::vector<double> ink_;
};

}  // namespace

bool drawLines(System& system, const SceneDrawing& drawing, u32 width, u32 height, GreyPicture& out,
               std::string& error) {
    // Animation numbers start at 1.
    if (drawing.animation < 1 || drawing.animation > system.animations.count()) {
        error = drawing.where + ": no animation " + std::to_string(drawing.animation);
        return false;
    }
    Animation& animation = *system.animations[drawing.animation];
    Camera* camera = animation.lastCamera();
    if (!camera) {
        error = drawing.where + ": the animation has no camera";
        return false;
    }
    // The units must be brought to the frame before the camera's view and the units' world
    // matrices are read below.
    animation.updateUnits(drawing.frame);
    Affine34 view;
    if (!camera->viewTransform(view)) {
        error = drawing.where + ": the camera has no usable view at that frame";
        return false;
    }
    // The pipeline's projection: horizontal field of view, square pixels,
    // y down; the vertical scale follows the horizontal one.
    const double t = std::tan(camera->fov / 2.0);
    // Pixels per unit at depth 1. For example, width 640 and fov π/2 give t = 1 and scale 320, so
    // the point (1, 0, 1) lands at x = 640, the right edge.
    const double scale = width / 2.0 / t;
    // The crease angle as a cosine: a fold sharper than the crease makes the normals' dot product
    // fall below it. A crease of 30° gives 0.866.
    const double cos = std::cos(drawing.crease * 3.14159265358979323846 / 180.0);

    struct Item {
        std::vector<Projected> points;
        std::vector<FaceInfo> faces;
        // Vertices at the same model position, rounded to 1/1000, share a key. This lets an edge
        // that is split into separate vertices (for example at a texture seam) still find the
        // faces on both sides.
        std::vector<u32> keyOf;  // vertex -> merged position
    };
    std::vector<Item> items;
    for (u32 id : drawing.unitIds) {
        Unit* u = animation.findUnit(id);
        // A unit that is not an Object, has no mesh or is hidden is skipped silently. The drawing
        // fails only when no unit is left.
        if (!u || (u->classKind() != kindObject)) continue;
        Object& o = *static_cast<Object*>(u);
        Mesh* mesh = system.findMesh(o.meshId);
        if (!mesh || u->hidden) continue;
        Affine34 m;
        multiply(m, view, u->world);
        Item item;
        std::map<std::tuple<long long, long long, long long>, u32> keys;
        std::vector<Vec3> cam;
        // Mesh vertices and faces are numbered from 1; face corners are turned into 0-based
        // indices to match `cam` and `points`.
        for (u32 i = 1; i <= mesh->vertices.count; ++i) {
            const MeshVertex& v = mesh->vertex(i);
            const Vec3 p = transformPoint(m, {v.x, v.y, v.z});
            cam.push_back(p);
            Projected q;
            q.front = p.z > kNear;
            if (q.front) {
                q.w = 1.0 / p.z;
                q.x = p.x * q.w * scale + width / 2.0;
                q.y = p.y * q.w * scale + height / 2.0;
            }
            item.points.push_back(q);
            const auto k = std::make_tuple(std::llround(v.x * 1000.0), std::llround(v.y * 1000.0), std::llround(v.z * 1000.0));
            // emplace keeps an existing key, so keys.size() becomes the new id only for a position
            // not seen before.
            auto it = keys.emplace(k, static_cast<u32>(keys.size())).first;
            item.keyOf.push_back(it->second);
        }
        for (u32 i = 1; i <= mesh->faces.count; ++i) {
            const Face& f = mesh->face(i);
            FaceInfo fi;
            for (int c = 0; c < 3; ++c) fi.corner[c] = f.corner[c] - 1;
            const Vec3 &a = cam[fi.corner[0]], &b = cam[fi.corner[1]], &c = cam[fi.corner[2]];
            const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
            const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
            fi.nx = uy * vz - uz * vy, fi.ny = uz * vx - ux * vz, fi.nz = ux * vy - uy * vx;
            const double l = std::sqrt(fi.nx * fi.nx + fi.ny * fi.ny + fi.nz * fi.nz);
            // A degenerate face keeps a zero normal. Its facing test then gives 0, not below 0, so
            // it counts as turned away.
            if (l > 0) fi.nx /= l, fi.ny /= l, fi.nz /= l;
            // Camera space (x right, y down, z ahead) is right-handed and the
            // engine draws faces that run counter-clockwise on the screen:
            // their normal points back toward the eye.
            fi.facing = (fi.nx * a.x + fi.ny * a.y + fi.nz * a.z) < 0;
            item.faces.push_back(fi);
        }
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        error = drawing.where + ": none of the units has a mesh to draw";
        return false;
    }
    // Depth is filled for every unit before any line is drawn, so the faces of one unit can hide
    // the lines of another.
    Canvas canvas(width, height);
    for (const Item& item : items)
        for (const FaceInfo& f : item.faces) {
            const Projected &a = item.points[f.corner[0]], &b = item.points[f.corner[1]], &c = item.points[f.corner[2]];
            // A face with any corner at or inside kNear leaves no depth at all.
            if (a.front && b.front && c.front) canvas.fillDepth(a, b, c);
        }
    for (const Item& item : items) {
        // Edges by merged end positions, with the faces on them.
        std::map<std::pair<u32, u32>, std::vector<u32>> edges;
        // `ends` keeps the first vertex pair seen for each merged edge; its projected points
        // become the line's ends.
        std::map<std::pair<u32, u32>, std::pair<u32, u32>> ends;
        for (u32 i = 0; i < item.faces.size(); ++i)
            for (int c = 0; c < 3; ++c) {
                const u32 a = item.faces[i].corner[c], b = item.faces[i].corner[(c + 1) % 3];
                const u32 ka = item.keyOf[a], kb = item.keyOf[b];
                // Edges whose two ends merge into one position are dropped.
                if (ka == kb) continue;
                const auto key = std::minmax(ka, kb);
                edges[key].push_back(i);
                ends.emplace(key, std::make_pair(a, b));
            }
        for (const auto& [key, faces] : edges) {
            std::vector<u32> toward;
            for (u32 f : faces)
                if (item.faces[f].facing) toward.push_back(f);
            // An edge with no face turned toward the viewer produces no line.
            if (toward.empty()) continue;
            bool draw = toward.size() == 1;  // an outline or a silhouette
            double weight = 1.0;
            for (size_t i = 0; i < toward.size() && !draw; ++i)
                for (size_t j = i + 1; j < toward.size(); ++j) {
                    const FaceInfo &p = item.faces[toward[i]], &q = item.faces[toward[j]];
                    // Any pair of faces turned toward the viewer that folds more than the crease
                    // is enough to draw the edge.
                    if (p.nx * q.nx + p.ny * q.ny + p.nz * q.nz < cos) draw = true;
                }
            if (!draw) continue;
            // Outlines and silhouettes are drawn thicker: radius 0.715 against 0.55.
            if (toward.size() == 1) weight = 1.3;
            const Projected &a = item.points[ends.at(key).first], &b = item.points[ends.at(key).second];
            // An edge with an end at or inside kNear is skipped, not clipped.
            if (!a.front || !b.front) continue;
            canvas.line(a, b, 0.55 * weight);
        }
    }
    canvas.toGrey(out);
    return true;
}

}  // namespace vela
