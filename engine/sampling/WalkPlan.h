#pragma once

namespace tovra
{
// Where up to eight readers read over one chunk, worked out together: each reader's walk is a
// chain of dependent steps, and side by side in the lanes of a register the chains run at once.
// Frame f of lane l is entry f x lanes + l.
struct WalkPlan
{
    static constexpr int lanes = 8;
    static constexpr int frames = 64;
    alignas (32) int positions[frames * lanes];
    alignas (32) int rows[frames * lanes];
    alignas (32) float weights[frames * lanes];
};
} // namespace tovra
