// Resolving a requested tank and plane against the viewer's plane list.
#include "CViewerConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Builds one plane per pair in the given order, all with the same remaining constructor arguments,
// so cases differ only in their tank and plane indices.
std::vector<std::unique_ptr<CPlaneInfo>> Plant(const std::vector<std::pair<int, int>>& vPairs)
{
    std::vector<std::unique_ptr<CPlaneInfo>> vPlanes;
    for (const auto& [nTank, nPlane] : vPairs)
        vPlanes.push_back(std::make_unique<CPlaneInfo>(nTank, nPlane, 10, 10, 2, 2));
    return vPlanes;
}

struct FindCase {
    const char* szPlant;
    std::vector<std::pair<int, int>> vPlant;
    int nTank, nPlane;                  // asked
    // nWantAt is the expected index in the list, or -1 when the list is empty and the request is
    // left as asked.
    int nWantTank, nWantPlane, nWantAt;  // resolved
};

}  // namespace

TEST(FindPlane, ResolvesEveryRequestToAPlaneTheListHas)
{
    const std::vector<std::pair<int, int>> twoTanks = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}};
    const std::vector<std::pair<int, int>> oneTank = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}};
    const std::vector<std::pair<int, int>> gaps = {{0, 0}, {0, 2}, {0, 5}};
    const std::vector<FindCase> vCases = {
        {"two tanks", twoTanks, 1, 0, 1, 0, 6},
        {"two tanks", twoTanks, 0, 5, 0, 5, 5},
        {"two tanks", twoTanks, 1, 3, 1, 0, 6},  // above the tank's largest
        {"one tank", oneTank, 1, 0, 0, 0, 0},    // unknown tank becomes 0
        {"one tank", oneTank, 0, 7, 0, 5, 5},
        {"one tank", oneTank, 0, 9, 0, 5, 5},
        {"one tank", oneTank, 0, -3, 0, 0, 0},
        {"gaps", gaps, 0, 1, 0, 0, 0},  // tie between 0 and 2: the lower
        {"gaps", gaps, 0, 3, 0, 2, 1},
        {"gaps", gaps, 0, 4, 0, 5, 2},
        {"empty", {}, 1, 0, 1, 0, -1},  // kept as asked until the list arrives
        {"empty", {}, 0, 3, 0, 3, -1},
        {"empty", {}, 7, 999, 7, 999, -1},
        {"after empty", oneTank, 0, 999, 0, 5, 5},
    };
    for (const FindCase& c : vCases) {
        // Each case builds its own list, so the after-empty case starts from a fresh six-plane
        // list.
        const auto vPlanes = Plant(c.vPlant);
        // FindPlane rewrites nTank and nPlane to the plane it resolves, so copies are passed and
        // then checked against the wanted pair.
        int nTank = c.nTank, nPlane = c.nPlane;
        const int nAt = CViewerConnection::FindPlane(vPlanes, nTank, nPlane);
        // Tank, plane and index are joined into one string, so a failing case shows all three,
        // followed by the list's name and the request.
        EXPECT_EQ(std::to_string(nTank) + "/" + std::to_string(nPlane) + " at " + std::to_string(nAt),
                  std::to_string(c.nWantTank) + "/" + std::to_string(c.nWantPlane) + " at " + std::to_string(c.nWantAt))
            << c.szPlant << ", asked " << c.nTank << "/" << c.nPlane;
    }
}
