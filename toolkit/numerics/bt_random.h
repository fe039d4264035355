// Pseudo-random draws on the system generator (rand, seeded by srand):
// uniform floats and ints in half-open ranges, a linear blend for a given
// random integer, and standard normal deviates.
//
// There is no generator state of the toolkit's own: a sequence is that of the
// system generator after randomSeed. A rand() result r (0 to 2^31 - 1) maps
// into [0, 1) as r * 2^-31; every blend is computed in double and converted to
// float. The draws share the system generator and are not thread-safe.
#ifndef NADLET_TOOLKIT_NUMERICS_BT_RANDOM_H
#define NADLET_TOOLKIT_NUMERICS_BT_RANDOM_H

// srand(seed).
void randomSeed(unsigned seed);
// t = r 2^-31; a (1 - t) + b t.
float randomLerp(int r, float a, float b);
// Uniform in [a, b): draws again while the float result equals b. Bounds with
// no float strictly between the blend's ends and b (a == b) give a.
float randomUniform(float a, float b);
// Uniform in [a, b - 1]: floor of the float draw in [a, b). a >= b gives a.
int randomUniformInt(int a, int b);
// Standard normal deviate (Box-Muller, one deviate per call).
float randomNormal();

#endif  // NADLET_TOOLKIT_NUMERICS_BT_RANDOM_H
