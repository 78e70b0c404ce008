#include "plugin/vellox_tonequarry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/finite_or_zero.h"
#include "plugin/parameter_table.h"
#include "plugin/programs.h"
#include "plugin/soft_clipper.h"

namespace mpc {

namespace {

float db_to_gain(float db) TQ_NONBLOCKING { return std::pow(10.0f, db / 20.0f); }

// Nearest integer of a choice value; -1 when it is not a number.
long choice_index(float plain) {
  if (!std::isfinite(plain)) return -1;
  return std::lround(plain);
}

void append(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

VelloxTonequarry::VelloxTonequarry() : VelloxTonequarry(std::string(), false) {}

VelloxTonequarry::VelloxTonequarry(const std::string& plugin_folder) : VelloxTonequarry(plugin_folder, true) {}

VelloxTonequarry::VelloxTonequarry(const std::string& plugin_folder, bool explicit_folder) {
  name = "Vellox Tonequarry";
  vendor = "ZARNEXT";
  unique_id = 0x4265714E;  // 'BeqN'
  version = 1220;
  is_instrument = false;
  num_inputs = 2;
  num_outputs = 2;
  midi_in = false;
  midi_out = false;
  initial_delay = 0;
  tail_size = 1;
  // So that a prepare in the audio callback has buffers.
  mono_.assign(static_cast<size_t>(kDefaultMaxBlock), 0.0f);
  left_.assign(static_cast<size_t>(kDefaultMaxBlock), 0.0f);
  right_.assign(static_cast<size_t>(kDefaultMaxBlock), 0.0f);
  gate_.set_sample_rate(static_cast<float>(own_rate_));
  preamp_.prepare(static_cast<float>(own_rate_));
  post_chain_ = std::make_unique<PostChain>();
  post_chain_->prepare(static_cast<float>(own_rate_));
  effects_rate_ = own_rate_;
  content_ = explicit_folder ? std::make_unique<ContentLibrary>(plugin_folder) : std::make_unique<ContentLibrary>();
  build_parameters();
  content_->set_loader_task(&VelloxTonequarry::build_post_chain, this);
  // Running before the first block, the loader can serve a host that never resumes.
  content_->open();
}

// The loader works on the post chain slots: it ends before they go.
VelloxTonequarry::~VelloxTonequarry() { content_->stop(); }

void VelloxTonequarry::build_parameters() {
  const std::vector<ParamInfo> table =
      make_parameter_table(content_->model_choice_names(), content_->default_model_index(), content_->ir_choice_names(),
                           content_->default_ir_index());
  for (const ParamInfo& p : table) add_parameter(p);
  for (const Program& p : make_factory_programs(table)) add_program(p.name, p.values);
  content_->set_choice_parameters(kParamModel, kParamCab);
}

void VelloxTonequarry::prepare(double rate, int32_t max_block_size) {
  // A block size the host never set (0 or less) gets the usual default, not the minimum.
  int32_t block = max_block_size >= 1 ? max_block_size : kDefaultMaxBlock;
  block = std::min(std::max(block, kMinMaxBlock), kMaxBlockSize);
  if (std::isfinite(rate) && rate > 0.0) own_rate_ = std::min(std::max(rate, kMinSampleRate), kMaxSampleRate);
  gate_.set_sample_rate(static_cast<float>(own_rate_));
  // Buffers only grow. Inside the audio callback they must not: a longer block
  // then runs in spans of the buffers there are. Out of memory keeps them too.
  if (block > static_cast<int32_t>(mono_.size()) && !preparing_in_callback) {
    try {
      std::vector<float> mono(static_cast<size_t>(block), 0.0f);
      std::vector<float> left(static_cast<size_t>(block), 0.0f);
      std::vector<float> right(static_cast<size_t>(block), 0.0f);
      mono_.swap(mono);
      left_.swap(left);
      right_.swap(right);
    } catch (...) {
    }
  }
  max_block_ = std::min(block, static_cast<int32_t>(mono_.size()));
  prepare_effects(own_rate_, max_block_);
  reset();
}

void VelloxTonequarry::prepare_effects(double rate, int32_t block) {
  const auto model = static_cast<int32_t>(choice_index(plain_value(kParamModel)));
  const auto quality = static_cast<int32_t>(choice_index(plain_value(kParamQuality)));
  const auto cab = static_cast<int32_t>(choice_index(plain_value(kParamCab)));
  // Inside the audio callback nothing may load, join or allocate: the library keeps
  // its holders and buffers, and its loader reloads what depends on the rate and
  // builds the post chain's lines for it; until the new chain is taken at a block
  // start, the old one plays on.
  if (preparing_in_callback) {
    content_->prepare_in_callback(block, model, quality, cab, rate);
    post_rate_wanted_.store(rate != effects_rate_ ? rate : 0.0, std::memory_order_release);
  } else {
    content_->stop();  // the loader's post chain work ends with it
    post_slot_.clear();
    post_rate_wanted_.store(0.0, std::memory_order_release);
    content_->prepare(block, model, quality, cab, rate);
  }
  preamp_.prepare(static_cast<float>(rate));
  if (!preparing_in_callback && rate != effects_rate_) {
    try {
      post_chain_->prepare(static_cast<float>(rate));
      effects_rate_ = rate;
    } catch (...) {
    }
  }
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
}

void VelloxTonequarry::reset_effects() TQ_NONBLOCKING {
  tone_stack_.reset();
  content_->reset_engine();
  preamp_.reset();
  post_chain_->reset();
}

void VelloxTonequarry::build_post_chain(void* plugin) {
  auto& self = *static_cast<VelloxTonequarry*>(plugin);
  self.post_slot_.collect();
  if (!self.post_slot_.empty()) return;
  const double rate = self.post_rate_wanted_.exchange(0.0);
  if (!(rate > 0.0)) return;
  try {
    auto chain = std::make_unique<PostChain>();
    chain->prepare(static_cast<float>(rate));
    self.post_slot_.publish(std::move(chain));
  } catch (...) {
    // Out of memory: the chain in use plays on at its rate.
  }
}

void VelloxTonequarry::adopt_post_chain() TQ_NONBLOCKING {
  PostChain* fresh = post_slot_.take();
  if (!fresh) return;
  // Built for a rate the host has left again: back to the loader.
  if (fresh->sample_rate() != static_cast<float>(own_rate_)) {
    post_slot_.retire(fresh);
    return;
  }
  fresh->continue_from(*post_chain_);
  post_slot_.retire(post_chain_.release());
  post_chain_.reset(fresh);
  effects_rate_ = own_rate_;
}

void VelloxTonequarry::update_effect_settings() TQ_NONBLOCKING { read_effect_settings(*this, settings_); }

void VelloxTonequarry::run_post_chain_in_loop(void* plugin, float* buffer, int32_t n) TQ_NONBLOCKING {
  auto& self = *static_cast<VelloxTonequarry*>(plugin);
  float* left = self.left_.data();
  float* right = self.right_.data();
  for (int32_t i = 0; i < n; ++i) left[i] = right[i] = buffer[i];
  self.post_chain_->process(left, right, n, self.settings_, self.block_tempo_);
  for (int32_t i = 0; i < n; ++i) buffer[i] = (left[i] + right[i]) * 0.5f;
}

void VelloxTonequarry::reset() {
  reset_effects();
  gate_.reset();
  input_level_.jump(db_to_gain(plain_value(kParamInput)));
  output_level_.jump(db_to_gain(plain_value(kParamOutput)));
}

void VelloxTonequarry::process(const ProcessContext& context) TQ_NONBLOCKING {
  if (context.num_outputs < 1 || !context.outputs) return;
  const int32_t frames = context.num_frames;
  if (frames < 1) return;
  float* out0 = context.outputs[0];
  float* out1 = context.num_outputs >= 2 ? context.outputs[1] : nullptr;
  const float* left = context.inputs && context.num_inputs >= 1 ? context.inputs[0] : nullptr;
  const float* right = context.inputs && context.num_inputs >= 2 ? context.inputs[1] : left;
  if (!right) right = left;
  if (!left) left = right;

  const float input_target = db_to_gain(plain_value(kParamInput));
  const float output_target = db_to_gain(plain_value(kParamOutput));
  const float gate_db = plain_value(kParamGate);
  const bool gate_on = gate_db > NoiseGate::kOffBelowDb;
  const float threshold = db_to_gain(gate_db);
  block_tempo_ = context.tempo_valid && std::isfinite(context.tempo) && context.tempo > 0.0 ? context.tempo : 120.0;
  adopt_post_chain();

  // Blocks longer than the buffers run as consecutive spans; each span reads its
  // input before writing its output, so in-place processing stays correct.
  const int32_t span = std::min(max_block_, static_cast<int32_t>(mono_.size()));
  if (span < 1) {
    if (out0) std::memset(out0, 0, sizeof(float) * static_cast<size_t>(frames));
    if (out1) std::memset(out1, 0, sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  for (int32_t offset = 0; offset < frames; offset += span) {
    const int32_t n = std::min(span, frames - offset);
    process_span(left ? left + offset : nullptr, right ? right + offset : nullptr, out0 ? out0 + offset : nullptr,
                 out1 ? out1 + offset : nullptr, n, input_target, output_target, gate_on, threshold);
  }
}

void VelloxTonequarry::process_span(const float* left, const float* right, float* out0, float* out1, int32_t n,
                                    float input_target, float output_target, bool gate_on,
                                    float threshold) TQ_NONBLOCKING {
  float* mono = mono_.data();
  // A NaN or infinity from the host enters as silence: it would latch the chain.
  // The sum runs apart from the level, whose glide is serial, so that it vectorises.
  if (!left) {
    std::fill(mono, mono + n, 0.0f);
  } else if (left == right) {
    for (int32_t i = 0; i < n; ++i) mono[i] = finite_or_zero(left[i]);
  } else {
    for (int32_t i = 0; i < n; ++i) mono[i] = (finite_or_zero(left[i]) + finite_or_zero(right[i])) * 0.5f;
  }
  // A copy keeps the glide in a register: the stores to mono could alias the member.
  LevelSmoother level = input_level_;
  for (int32_t i = 0; i < n; ++i) mono[i] *= level.next(input_target);
  input_level_ = level;
  update_effect_settings();
  const EffectSettings& fx = settings_;
  preamp_.update(fx);
  if (fx.comp_on || fx.drive_on || fx.fuzz_on) {
    preamp_.process(mono, n);
  }
  if (gate_on) gate_.process(mono, n, threshold);

  const bool post_any = fx.any_post();
  const bool after_cab = choice_index(plain_value(kParamLoopPos)) != 0;
  if (!post_any) post_chain_->idle();
  content_->process_block(mono, n, static_cast<int32_t>(choice_index(plain_value(kParamModel))),
                          static_cast<int32_t>(choice_index(plain_value(kParamQuality))),
                          static_cast<int32_t>(choice_index(plain_value(kParamCab))), plain_value(kParamNorm) >= 0.5f,
                          post_any && !after_cab ? &run_post_chain_in_loop : nullptr, this);
  tone_stack_.update(plain_value(kParamBass), plain_value(kParamMiddle), plain_value(kParamTreble),
                     static_cast<float>(own_rate_));
  if (plain_value(kParamEq) >= 0.5f) tone_stack_.process(mono, n);

  if (post_any && after_cab) {
    float* left = left_.data();
    float* right = right_.data();
    for (int32_t i = 0; i < n; ++i) left[i] = right[i] = mono[i];
    post_chain_->process(left, right, n, fx, block_tempo_);
    for (int32_t i = 0; i < n; ++i) {
      const float g = output_level_.next(output_target);
      if (out0) out0[i] = soft_clip(g * left[i]);
      if (out1) out1[i] = soft_clip(g * right[i]);
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const float y = soft_clip(mono[i] * output_level_.next(output_target));
    if (out0) out0[i] = y;
    if (out1) out1[i] = y;
  }
}

void VelloxTonequarry::write_extra_state(std::vector<uint8_t>& out) {
  const ContentLibrary& lib = *content_;
  const long model = choice_index(plain_value(kParamModel));
  const long cab = choice_index(plain_value(kParamCab));
  append(out, "M=");
  if (model >= 0 && static_cast<size_t>(model) < lib.models.size())
    append(out, lib.models[static_cast<size_t>(model)].name);
  append(out, "\nC=");
  if (cab >= 1 && static_cast<size_t>(cab) <= lib.irs.size()) append(out, lib.irs[static_cast<size_t>(cab - 1)].name);
  append(out, "\n");
}

void VelloxTonequarry::read_extra_state(const uint8_t* data, size_t size) {
  if (!data || size <= 1) return;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("M=") != 0) return;
  size_t q = std::string::npos;
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    if (size - i >= 3 && text[i + 1] == 'C' && text[i + 2] == '=') {
      q = i;
      break;
    }
  }
  if (q == std::string::npos) return;
  const std::string model_file = text.substr(2, q - 2);
  std::string cab_file = text.substr(q + 3);
  while (!cab_file.empty() && (cab_file.back() == '\r' || cab_file.back() == '\n')) cab_file.pop_back();

  // A choice that already names the file keeps its stored value, so that a chunk
  // restores every value exactly.
  const auto select = [this](int32_t param, size_t index) {
    if (choice_index(plain_value(param)) != static_cast<long>(index)) set_plain(param, static_cast<float>(index));
  };
  const ContentLibrary& lib = *content_;
  if (!model_file.empty()) {
    for (size_t i = 0; i < lib.models.size(); ++i) {
      if (lib.models[i].name == model_file) {
        select(kParamModel, i);
        break;
      }
    }
  }
  if (cab_file.empty()) {
    select(kParamCab, 0);
    return;
  }
  for (size_t i = 0; i < lib.irs.size(); ++i) {
    if (lib.irs[i].name == cab_file) {
      select(kParamCab, i + 1);
      break;
    }
  }
}

}  // namespace mpc
