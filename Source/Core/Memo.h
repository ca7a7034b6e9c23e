#pragma once

// The last result of a costly function of two numbers, recomputed only when one of them
// changes. NaN keys never compare equal, so a new memo is always empty.
struct Memo
{
    double key1 = __builtin_nan (""), key2 = __builtin_nan (""), value = 0.0;

    template <typename Compute>
    double get (double k1, double k2, Compute compute)
    {
        if (k1 != key1 || k2 != key2)
        {
            key1 = k1;
            key2 = k2;
            value = compute();
        }
        return value;
    }
};
