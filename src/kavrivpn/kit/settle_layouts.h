#pragma once
// Settles what showing widgets left to the event loop, so they are painted
// once, in their final places.

namespace kavri::shell {

// Every widget posts itself a polish request when it is made, and a push
// button asks its layout for a new geometry when that request arrives,
// polished or not; showing polishes the widgets against the style sheets,
// and the sizes that gives them reach the layouts as posted requests, one
// layout level per round. Left to the event loop, each round ends in
// another paint of the whole window. Delivers the polish requests, then the
// layout requests level by level until none is left (a round leaves the
// requests it posts itself for the next one).
void settle_layouts();

}  // namespace kavri::shell
