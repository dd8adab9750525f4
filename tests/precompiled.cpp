// The precompiled header's own compile: the test programs reuse it.
