// Cold areas of a plane: mask, widening, connected areas and their figures, checked against small
// planes and against a plain search on random ones.
#include "CColdAreaSearch.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

// A plane written line 0 first: '.' 20 degrees, '#' invalid, a digit d the value -d.
std::vector<float> Plane(const std::vector<std::string>& vLines)
{
    std::vector<float> vCells;
    for (const std::string& line : vLines)
        for (const char c : line)
            vCells.push_back(c == '.' ? 20.0F : (c == '#' ? -300.0F : -static_cast<float>(c - '0')));
    return vCells;
}

using Box = std::array<int, 4>;

struct Expected {
    Box cells;   // x0, y0, x1, y1
    Box box;     // left, top, right, bottom
    float fLowest;
    std::array<int, 2> lowestCell;
    std::int64_t nCells, nCentreX, nCentreY, nAreaM2;
};

struct Case {
    const char* szName;
    std::vector<std::string> vLines;
    float fExpandFraction;
    std::vector<Expected> vAreas;
};

TEST(ColdAreaSearch, FindsTheAreasOfSmallPlanesWithTheirFigures)
{
    // 10 x 3 cells of 20 x 6 metres (2 m x 2 m a cell), threshold 0.5.
    const Case cases[] = {
        {"one cell", {"..........", "....3.....", ".........."}, 0.0F,
            {{{4, 1, 4, 1}, {4, 1, 4, 1}, -3.0F, {4, 1}, 1, 8, 2, 4}}},
        {"two areas in order of their first cold cell", {".......1..", "..25......", "..4......."}, 0.0F,
            {{{7, 0, 7, 0}, {7, 0, 7, 0}, -1.0F, {7, 0}, 1, 14, 0, 4},
                {{2, 1, 3, 2}, {2, 1, 3, 2}, -5.0F, {3, 1}, 3, 4, 2, 12}}},
        {"invalid neighbours join, an invalid cell alone is no area", {"..#.....#.", ".#0#......", "..#......."},
            0.0F, {{{1, 0, 3, 2}, {1, 0, 3, 2}, 0.0F, {2, 1}, 5, 4, 2, 20}}},
        // 0.1 of 10 cells widens by 1 sideways, of 3 lines by 0; the box grows once more by the radius.
        {"widened", {"..........", "....3.....", ".........."}, 0.1F,
            {{{3, 1, 5, 1}, {2, 1, 6, 1}, -3.0F, {4, 1}, 3, 8, 2, 12}}},
        // 0.2 widens by 2 sideways and 1 line (the middle line gains nothing). Cell 1 is within the radius
        // of the edge and stays warm; cell 2 comes from the widening only, so the second area has no cell
        // below the threshold.
        {"widening at the edge", {"..........", "2.........", ".........."}, 0.2F,
            {{{0, 1, 0, 1}, {-2, 0, 2, 2}, -2.0F, {0, 1}, 1, 0, 2, 4},
                {{2, 1, 2, 1}, {0, 0, 4, 2}, 0.5F, {-1, -1}, 1, 4, 2, 4}}},
    };
    CColdAreaSearch search;
    for (const Case& c : cases) {
        const std::vector<float> vCells = Plane(c.vLines);
        const std::vector<CColdArea>& vAreas = search.Find(vCells.data(), 10, 3, 0.5F, 20, 6, c.fExpandFraction);
        ASSERT_EQ(vAreas.size(), c.vAreas.size()) << c.szName;
        for (std::size_t i = 0; i < vAreas.size(); ++i) {
            const CColdArea& a = vAreas[i];
            const Expected& e = c.vAreas[i];
            EXPECT_EQ((Box{a.nX0, a.nY0, a.nX1, a.nY1}), e.cells) << c.szName << " " << i;
            EXPECT_EQ((Box{a.nLeft, a.nTop, a.nRight, a.nBottom}), e.box) << c.szName << " " << i;
            EXPECT_FLOAT_EQ(a.fLowest, e.fLowest) << c.szName << " " << i;
            EXPECT_EQ((std::array<int, 2>{a.nLowestX, a.nLowestY}), e.lowestCell) << c.szName << " " << i;
            EXPECT_EQ((std::array<std::int64_t, 4>{a.nCells, a.nCentreX, a.nCentreY, a.nAreaM2}),
                (std::array<std::int64_t, 4>{e.nCells, e.nCentreX, e.nCentreY, e.nAreaM2}))
                << c.szName << " " << i;
        }
    }
}

TEST(ColdAreaSearch, WritesIntoTheMaskGivenOrItsOwn)
{
    const std::vector<float> vCells = Plane({"..........", "....3.....", ".........."});
    std::vector<std::uint8_t> vMask(2 * vCells.size(), 99);
    CColdAreaSearch search;
    const std::vector<CColdArea> vOwn = search.Find(vCells.data(), 10, 3, 0.5F, 20, 6, 0.1F);
    const std::vector<CColdArea>& vGiven = search.Find(vCells.data(), 10, 3, 0.5F, 20, 6, 0.1F, vMask.data());
    ASSERT_EQ(vGiven.size(), 1U);
    ASSERT_EQ(vOwn.size(), 1U);
    EXPECT_EQ(vGiven[0].nCells, vOwn[0].nCells);
    // Every cell of the given mask was written; its collected cells are "other" again.
    EXPECT_EQ(vMask[14], CColdAreaSearch::kOther);
    EXPECT_EQ(vMask[0], CColdAreaSearch::kOther);
}

// The mask widened cell by cell as the rule says, then connected sets of cold and invalid cells by a
// plain breadth-first search, seeded by cold cells in the order of the cells: what the search must
// find, whatever the shapes.
struct ReferenceArea {
    int x0, y0, x1, y1;
    std::int64_t n, Sx, Sy;
    float fLowest;
};

std::vector<ReferenceArea> ReferenceAreas(
    const std::vector<float>& vCells, int W, int H, float fThreshold, int rx, int ry)
{
    std::vector<int> mask(vCells.size());
    for (std::size_t i = 0; i < vCells.size(); ++i)
        mask[i] = vCells[i] < -289.9F ? 0 : (vCells[i] < fThreshold ? 1 : 4);
    const auto at = [&](std::vector<int>& v, int x, int y) -> int& { return v[static_cast<std::size_t>(y) * W + x]; };
    std::vector<int> copy = mask;
    for (int y = 0; y < H; ++y)
        for (int x = rx; x < W - rx && rx > 0; ++x)
            for (int i = x - rx; i <= x + rx; ++i)
                if (at(mask, i, y) == 1)
                    at(copy, x, y) = 1;
    mask = copy;
    for (int x = 0; x < W; ++x)
        for (int y = ry; y < H - ry && ry > 0; ++y)
            for (int i = y - ry; i <= y + ry; ++i)
                if (at(copy, x, i) == 1)
                    at(mask, x, y) = 1;
    std::vector<ReferenceArea> vAreas;
    for (std::size_t seed = 0; seed < mask.size(); ++seed) {
        if (mask[seed] != 1)
            continue;
        ReferenceArea area{W, H, -1, -1, 0, 0, 0, fThreshold};
        std::vector<std::size_t> queue = {seed};
        mask[seed] = 4;
        for (std::size_t next = 0; next < queue.size(); ++next) {
            const int x = static_cast<int>(queue[next] % static_cast<std::size_t>(W));
            const int y = static_cast<int>(queue[next] / static_cast<std::size_t>(W));
            area.x0 = std::min(area.x0, x);
            area.x1 = std::max(area.x1, x);
            area.y0 = std::min(area.y0, y);
            area.y1 = std::max(area.y1, y);
            ++area.n;
            area.Sx += x;
            area.Sy += y;
            const float v = vCells[queue[next]];
            if (v > -289.9F && v < area.fLowest)
                area.fLowest = v;
            const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& [nx, ny] : neighbours) {
                if (nx < 0 || ny < 0 || nx >= W || ny >= H)
                    continue;
                const std::size_t i = static_cast<std::size_t>(ny) * W + nx;
                if (mask[i] == 0 || mask[i] == 1) {
                    mask[i] = 4;
                    queue.push_back(i);
                }
            }
        }
        vAreas.push_back(area);
    }
    return vAreas;
}

TEST(ColdAreaSearch, MatchesAPlainSearchOnRandomPlanes)
{
    constexpr int W = 30;
    constexpr int H = 12;
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> kind(0, 99);
    CColdAreaSearch search;
    for (int round = 0; round < 600; ++round) {
        // Denser planes in later rounds: from scattered cells to large tangled areas; two rounds in three
        // widened, by 1 cell sideways and 1 line up and down (0.05) or by 3 cells and 1 line (0.1).
        const int nCold = 5 + round / 12;
        const float fExpand = round % 3 == 0 ? 0.0F : (round % 3 == 1 ? 0.05F : 0.1F);
        const int rx = CColdAreaSearch::Radius(W, fExpand);
        const int ry = CColdAreaSearch::Radius(H, fExpand);
        std::vector<float> vCells(W * H);
        for (float& v : vCells) {
            const int k = kind(random);
            v = k < nCold ? -1.0F - static_cast<float>(k % 5) : (k < nCold + 8 ? -300.0F : 10.0F);
        }
        const std::vector<CColdArea>& vFound = search.Find(vCells.data(), W, H, 2.0F, W, H, fExpand);
        const std::vector<ReferenceArea> vAreas = ReferenceAreas(vCells, W, H, 2.0F, rx, ry);
        ASSERT_EQ(vFound.size(), vAreas.size()) << "round " << round;
        for (std::size_t i = 0; i < vAreas.size(); ++i) {
            const ReferenceArea& a = vAreas[i];
            const CColdArea& f = vFound[i];
            EXPECT_EQ((Box{f.nX0, f.nY0, f.nX1, f.nY1}), (Box{a.x0, a.y0, a.x1, a.y1})) << round << "/" << i;
            EXPECT_EQ((Box{f.nLeft, f.nTop, f.nRight, f.nBottom}), (Box{a.x0 - rx, a.y0 - ry, a.x1 + rx, a.y1 + ry}))
                << round << "/" << i;
            EXPECT_FLOAT_EQ(f.fLowest, a.fLowest) << round << "/" << i;
            if (a.fLowest < 2.0F) {
                // The lowest cell lies in the box and holds the lowest value.
                ASSERT_TRUE(f.nLowestX >= a.x0 && f.nLowestX <= a.x1 && f.nLowestY >= a.y0 && f.nLowestY <= a.y1);
                EXPECT_EQ(vCells[static_cast<std::size_t>(f.nLowestY) * W + f.nLowestX], a.fLowest);
            } else {
                EXPECT_EQ(f.nLowestX, -1) << round << "/" << i;
            }
            // With DX = W and DY = H metres the centre is the mean cell and the area the cell count.
            EXPECT_EQ(f.nCells, a.n) << round << "/" << i;
            EXPECT_EQ(f.nCentreX, a.Sx / a.n) << round << "/" << i;
            EXPECT_EQ(f.nCentreY, a.Sy / a.n) << round << "/" << i;
            EXPECT_EQ(f.nAreaM2, a.n) << round << "/" << i;
        }
    }
}

} // namespace
