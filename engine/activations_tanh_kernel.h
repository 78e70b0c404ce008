// The lane algorithm of tanh_exact, shared by its vector builds. No include
// guard: a source includes it inside its own anonymous namespace after defining
// VF/VI, the lane helpers (add, sub, mul, div, neg, mul_add, mul_sub, sub_mul,
// as_i, as_f, add_i, sub_i, and_i, or_i, andnot_i, shl23, gt_i, lt_i, eq_i,
// sel, sel_i, to_int, to_float) and TQ_SPLAT / TQ_SPLAT_I for constants.
//
// It follows glibc's single-precision tanh and expm1 operation by operation, in
// their order: every lane computes all the cases and the case the scalar code
// would take is selected by lane masks. Classification is done on the integer
// bit patterns, as the scalar code does.

// expm1f for the arguments tanhf hands it: finite, |x| below 2, or x in [2, 44).
// These never reach expm1f's huge/overflow/NaN filter, and never make k == 1
// (positive arguments are at least 2, so k >= 3). Every other path is here.
inline VF expm1_tanh_domain(VF xin) {
  const VF one = TQ_SPLAT(1.0f);
  const VI bits = as_i(xin);
  const VI hx = and_i(bits, TQ_SPLAT_I(0x7fffffff));
  const VI sign = and_i(bits, TQ_SPLAT_I(static_cast<std::int32_t>(0x80000000u)));
  const VI negative = lt_i(bits, TQ_SPLAT_I(0));

  // Argument reduction. k = 0 and k = +-1 are the general formula with t = k:
  // x - 0*ln2_hi is x, x - (-1)*ln2_hi is x + ln2_hi, (+-1)*ln2_lo is +-ln2_lo.
  const VF half_signed = as_f(or_i(as_i(TQ_SPLAT(0.5f)), sign));  // +-0.5 by the sign of x
  const VI k_general = to_int(add(mul(TQ_SPLAT(1.4426950216e+00f), xin), half_signed));
  const VI k_one = or_i(negative, TQ_SPLAT_I(1));  // -1 or 1
  const VI above_half_ln2 = gt_i(hx, TQ_SPLAT_I(0x3eb17218));
  const VI below_1_5_ln2 = lt_i(hx, TQ_SPLAT_I(0x3F851592));
  VI k = sel_i(below_1_5_ln2, k_one, k_general);
  k = and_i(k, above_half_ln2);
  const VF tk = to_float(k);
  const VF hi = sub_mul(xin, tk, TQ_SPLAT(6.9313812256e-01f));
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
  //   k <= -2 or k > 56: y = 1 - (e - x), result y*2^k - 1;
  //   1 < k < 23:        y = (1 - 2^-k) - (e - x), result y*2^k;
  //   22 < k < 57:       y = (x - (e + 2^-k)) + 1, result y*2^k.
  // 2^-k is exact for the k of the last two, and 1 - 2^-k for k < 23.
  const VI k_mid = and_i(gt_i(k, TQ_SPLAT_I(1)), lt_i(k, TQ_SPLAT_I(23)));
  const VI k_high = and_i(gt_i(k, TQ_SPLAT_I(22)), lt_i(k, TQ_SPLAT_I(57)));
  const VF two_minus_k = as_f(shl23(sub_i(TQ_SPLAT_I(0x7f), k)));
  const VF y_low = sub(sel(k_mid, sub(one, two_minus_k), one), sub(e, x));
  const VF y_high = add(sub(x, add(e, two_minus_k)), one);
  const VF y = as_f(add_i(as_i(sel(k_high, y_high, y_low)), shl23(k)));
  VF r = sel(or_i(k_mid, k_high), y, sub(y, one));
  r = sel(eq_i(k, TQ_SPLAT_I(-1)), result_km1, r);
  r = sel(eq_i(k, TQ_SPLAT_I(0)), result_k0, r);
  // |x| < 2^-25 returns x (x - ((1e30 + x) - 1e30) is x).
  r = sel(lt_i(hx, TQ_SPLAT_I(0x33000000)), xin, r);
  return r;
}

inline VF tanh_lanes(VF xin) {
  const VF one = TQ_SPLAT(1.0f), two = TQ_SPLAT(2.0f);
  const VI bits = as_i(xin);
  const VI sign = and_i(bits, TQ_SPLAT_I(static_cast<std::int32_t>(0x80000000u)));
  const VI ix = and_i(bits, TQ_SPLAT_I(0x7fffffff));
  const VF ax = as_f(ix);
  const VI at_least_one = gt_i(ix, TQ_SPLAT_I(0x3f7fffff));

  // |x| >= 1: t = expm1(2|x|), z = 1 - 2/(t+2); below: t = expm1(-2|x|), z = -t/(t+2).
  // -2|x| is 2|x| with the sign bit set.
  const VF arg =
      as_f(or_i(as_i(mul(two, ax)), andnot_i(at_least_one, TQ_SPLAT_I(static_cast<std::int32_t>(0x80000000u)))));
  const VF t = expm1_tanh_domain(arg);
  const VF q = div(sel(at_least_one, two, neg(t)), add(t, two));
  VF z = sel(at_least_one, sub(one, q), q);
  // |x| >= 22 (and +-inf) gives 1 - 1e-30, which is 1; z >= 0, so the sign of x is or-ed in.
  z = sel(gt_i(ix, TQ_SPLAT_I(0x41afffff)), one, z);
  z = as_f(or_i(as_i(z), sign));
  // |x| < 2^-55 (and +-0, and subnormals): x*(1+x) is x, since 1+x rounds to 1.
  z = sel(lt_i(ix, TQ_SPLAT_I(0x24000000)), xin, z);
  // NaN stays NaN.
  z = sel(gt_i(ix, TQ_SPLAT_I(0x7f800000)), add(xin, xin), z);
  return z;
}
