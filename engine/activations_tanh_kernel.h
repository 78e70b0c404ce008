// The lane algorithm of tanh_exact, shared by its vector builds. No include
// guard: a source includes it inside its own anonymous namespace after defining
// VF/VI/VM (VM: lane masks), the lane helpers (add, sub, mul, div, mul_add, mul_sub, sub_mul,
// abs_f, clamp_above, copy_sign, lt_f, gt_f, eq_f, as_i, as_f, add_i, sub_i,
// shl23, sel, to_int, to_float) and TQ_SPLAT for constants.
//
// It follows glibc's single-precision tanh and expm1 operation by operation, in
// their order: every lane computes the cases tanhf can reach and the case the
// scalar code would take is selected by lane masks. Every constant is a float
// vector, so that x86 takes them as memory operands instead of building integer
// vectors on each call, and armv7 mostly as immediates.

// expm1f for the arguments tanhf hands it, which arrive here as arg with
// negative set where arg < 0: -2|x| in (-2, 0] (k is 0, -1, -2 or -3), or 2|x|
// in [2, 32] (k from 3 to 46; tanh_lanes clamps |x| at 16). These never reach
// expm1f's huge/overflow/NaN filter, its |x| < 2^-25 shortcut (tanh_lanes
// returns those x itself; the general formula gives the same below), k == 1 or
// k > 56. NaN arguments come out NaN.
inline VF expm1_tanh_domain(VF arg, VM negative) {
  const VF one = TQ_SPLAT(1.0f);

  // Argument reduction, k = (int)(arg/ln2 +- 0.5). The scalar code takes k = 0
  // up to 0.5 ln2 and k = -1 below 1.5 ln2 by comparisons, and the general
  // formula beyond; k = 0 and k = -1 are the general formula with t = k (x - 0*ln2_hi
  // is x, x - (-1)*ln2_hi is x + ln2_hi, (-1)*ln2_lo is -ln2_lo). With -0.5 one
  // ulp closer to 0, the general k of every argument in [-2, 0] is the one the
  // comparisons give (only -0.5 ln2 itself differed).
  const VF half_signed = sel(negative, TQ_SPLAT(-0x1.fffffcp-2f), TQ_SPLAT(0.5f));
  const VI k = to_int(add(mul(TQ_SPLAT(1.4426950216e+00f), arg), half_signed));
  const VF tk = to_float(k);
  const VF hi = sub_mul(arg, tk, TQ_SPLAT(6.9313812256e-01f));
  const VF lo = mul(tk, TQ_SPLAT(9.0580006145e-06f));  // not fused there: lo has two uses
  const VF x = sub(hi, lo);
  const VF c = sub(sub(hi, x), lo);

  // x is now in the primary range.
  const VF hfx = mul(TQ_SPLAT(0.5f), x);
  const VF hxs = mul(x, hfx);
  VF p = mul_add(hxs, TQ_SPLAT(-2.0109921195e-07f), TQ_SPLAT(4.0082177293e-06f));
  p = mul_add(hxs, p, TQ_SPLAT(-7.9365076090e-05f));
  p = mul_add(hxs, p, TQ_SPLAT(1.5873016091e-03f));
  p = mul_add(hxs, p, TQ_SPLAT(-3.3333335072e-02f));
  const VF r1 = mul_add(hxs, p, one);
  const VF t = sub_mul(TQ_SPLAT(3.0f), r1, hfx);
  VF e = mul(hxs, div(sub(r1, t), sub_mul(TQ_SPLAT(6.0f), x, t)));

  const VF result_k0 = sub(x, mul_sub(x, e, hxs));

  e = mul_sub(x, sub(e, c), c);
  e = sub(e, hxs);
  const VF result_km1 = mul_sub(TQ_SPLAT(0.5f), sub(x, e), TQ_SPLAT(0.5f));

  // The other k scale y by 2^k through its exponent field:
  //   k <= -2:     y = 1 - (e - x), result y*2^k - 1;
  //   2 < k < 23:  y = (1 - 2^-k) - (e - x), result y*2^k;
  //   22 < k < 57: y = (x - (e + 2^-k)) + 1, result y*2^k.
  // 2^-k is exact for the k of the last two, and 1 - 2^-k for k < 23.
  const VI k_shifted = shl23(k);
  const VM k_positive = gt_f(tk, TQ_SPLAT(0.0f));
  const VM k_high = gt_f(tk, TQ_SPLAT(22.0f));
  const VF two_minus_k = as_f(sub_i(as_i(one), k_shifted));
  const VF y_low = sub(sel(k_positive, sub(one, two_minus_k), one), sub(e, x));
  const VF y_high = add(sub(x, add(e, two_minus_k)), one);
  const VF y = as_f(add_i(as_i(sel(k_high, y_high, y_low)), k_shifted));
  VF r = sel(k_positive, y, sub(y, one));
  r = sel(eq_f(tk, TQ_SPLAT(-1.0f)), result_km1, r);
  r = sel(eq_f(tk, TQ_SPLAT(0.0f)), result_k0, r);
  return r;
}

inline VF tanh_lanes(VF xin) {
  const VF one = TQ_SPLAT(1.0f), two = TQ_SPLAT(2.0f);
  const VF ax = abs_f(xin);
  const VM below_one = lt_f(ax, one);  // not NaN

  // |x| >= 1: t = expm1(2|x|), z = 1 - 2/(t+2); below: t = expm1(-2|x|), z = -t/(t+2).
  // tanhf is 1 from |x| = 9.1 on (1 - 1e-30 above 22), and so is the formula at
  // 16: clamping there keeps expm1's k small. NaN stays NaN throughout.
  const VF arg = mul(clamp_above(ax, TQ_SPLAT(16.0f)), sel(below_one, TQ_SPLAT(-2.0f), two));
  const VF t = expm1_tanh_domain(arg, below_one);
  // t/(t+2) is -(-t/(t+2)); z takes the sign of x below anyway.
  const VF q = div(sel(below_one, t, two), add(t, two));
  const VF z = copy_sign(sel(below_one, q, sub(one, q)), xin);
  // |x| < 2^-55 (and +-0, and subnormals): x*(1+x) is x, since 1+x rounds to 1.
  return sel(lt_f(ax, TQ_SPLAT(0x1p-55f)), xin, z);
}
