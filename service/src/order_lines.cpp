/*
 * Reads and prices order lines. read_line checks one JSON line against the product found through
 * the lookup and the sale modes allowed for its category, and takes the sent quantity, price,
 * freight and weights. derive_line then sets the unit, the statistical tons and the amounts, and
 * order_totals sums an order's lines. Values are Micro, millionths of a unit.
 */
#include "order_lines.h"

#include "api_error.h"
#include "bounds.h"
#include "json_input.h"

namespace ledger {
namespace {

// Each entry pairs a sale-mode code with a category, then gives the quantity unit, whether the
// line is weighed and whether it names a vehicle. "ton" occurs under two categories, so a lookup
// needs both.
const SaleMode kModes[] = {
    {"ton", "aggregate", "ton", true, false},
    {"ton_plus_freight", "aggregate", "ton", true, false},
    {"volume_with_freight", "aggregate", "m3", false, false},
    {"vehicle_with_freight", "aggregate", "vehicle", false, true},
    {"volume_discount_with_freight", "aggregate", "m3", false, false},
    {"vehicle_discount_with_freight", "aggregate", "vehicle", false, true},
    {"ton", "cement", "ton", false, false},
    {"bag", "cement", "bag", false, false},
    {"piece", "brick", "piece", false, false},
};

constexpr Micro kTonsPerM3 = 1'500'000;   // 1.5 t
constexpr Micro kTonsPerBag = 50'000;     // 0.05 t
// A large vehicle carries 8 m³ and a small one 3 m³.
constexpr Micro kLargeM3 = 8 * kMicroPerUnit;
constexpr Micro kSmallM3 = 3 * kMicroPerUnit;

struct Bound {
  Micro max;
  const char* text;
};
constexpr Bound kMeasure{kMaxMeasure, "10 亿"};
constexpr Bound kWeight{kMaxMeasure, "10 亿吨"};
constexpr Bound kMoney{kMaxMoney, "1 万亿元"};

// A number the sender wrote, exactly, within ±bound; absent gives nullopt.
std::optional<Micro> number_field(const json& item, const char* key, const std::string& prefix,
                                  const std::string& label, const Bound& bound) {
  const json* v = field(item, key);
  if (!v) return std::nullopt;
  MicroReading m = read_micro(*v);
  switch (m.fault) {
    case NumberFault::none: break;
    case NumberFault::not_a_number: throw invalid(prefix + label + "必须是有效数字");
    case NumberFault::too_precise: throw invalid(prefix + label + "最多 6 位小数");
    case NumberFault::too_large: throw invalid(prefix + label + "不能超过 " + bound.text);
  }
  // Only the upper bound is checked here; callers refuse negatives where they matter.
  if (m.value > bound.max) throw invalid(prefix + label + "不能超过 " + bound.text);
  return m.value;
}

__extension__ using Wide = __int128;

}  // namespace

const SaleMode* find_sale_mode(std::string_view category, std::string_view code) {
  for (const auto& m : kModes)
    if (category == m.category && code == m.code) return &m;
  return nullptr;
}

bool known_category(std::string_view category) {
  return category == "aggregate" || category == "cement" || category == "brick";
}

Line read_line(const json& item, size_t number, const ProductLookup& lookup) {
  std::string prefix = "第 " + std::to_string(number) + " 行：";
  if (!item.is_object()) throw invalid(prefix + "商品明细格式错误");
  Line line;

  const json* pid = field(item, "product_id");
  if (!pid) throw invalid(prefix + "请选择商品");
  auto id = id_value(*pid);
  // An id that is not a positive integer gets the same refusal as an unknown product.
  std::optional<Product> product = id ? lookup(*id) : std::nullopt;
  if (!product) throw invalid(prefix + "商品不存在");
  line.product_id = product->id;
  line.product_code = product->code;
  line.product_name = product->name;
  line.category = product->category;

  // An absent sale_mode reads as empty text, which matches no mode and is refused as not fitting
  // the category.
  line.sale_mode = text_field(item, "sale_mode", prefix + "销售方式");
  const SaleMode* mode = find_sale_mode(line.category, line.sale_mode);
  if (!mode) throw invalid(prefix + "销售方式与商品类别不符");

  // Vehicle: "" means none picked; lines not sold by vehicle keep none.
  if (const json* v = field(item, "vehicle_type")) {
    if (!v->is_string()) throw invalid(prefix + "车型只能是大车或小车");
    const auto& s = v->get_ref<const std::string&>();
    // Any other vehicle text is refused, even when the mode takes no vehicle.
    if (!s.empty() && s != "large" && s != "small") throw invalid(prefix + "车型只能是大车或小车");
    if (mode->vehicle && !s.empty()) line.vehicle_type = s;
  }

  // A weighed line's quantity is its net weight; what was sent beside the
  // weights is not read.
  std::optional<Micro> quantity;
  bool by_weights = mode->weighed && field(item, "gross_weight_ton");
  if (!by_weights) quantity = number_field(item, "quantity", prefix, "数量", kMeasure);
  auto price = number_field(item, "unit_price", prefix, "单价", kMoney);
  auto freight = number_field(item, "freight_amount", prefix, "运费", kMoney);
  if (!price) throw invalid(prefix + "请填写单价");
  if (*price < 0) throw invalid(prefix + "单价不能为负数");
  if (freight && *freight < 0) throw invalid(prefix + "运费不能为负数");
  line.unit_price = *price;
  line.freight_amount = freight.value_or(0);

  if (mode->weighed) {
    auto tare = number_field(item, "tare_weight_ton", prefix, "皮重", kWeight);
    auto gross = number_field(item, "gross_weight_ton", prefix, "毛重", kWeight);
    if (gross) {
      Micro t = tare.value_or(0);
      if (t < 0) throw invalid(prefix + "皮重不能为负数");
      if (*gross <= t) throw invalid(prefix + "毛重必须大于皮重");
      // Net weight is rounded to kMilli, so a gross only slightly above the tare can round to
      // zero, which the next check refuses.
      Micro net = round_to(*gross - t, kMilli);
      if (net <= 0) throw invalid(prefix + "净重必须大于 0");
      line.tare_weight_ton = t;
      line.gross_weight_ton = *gross;
      line.net_weight_ton = net;
      quantity = net;
    } else if (tare) {
      // A tare without a gross is refused rather than ignored.
      throw invalid(prefix + "请填写毛重");
    }
  }
  if (!quantity) throw invalid(prefix + "请填写数量");
  if (*quantity <= 0) throw invalid(prefix + "数量必须大于 0");
  line.quantity = *quantity;
  if (!derive_line(line)) throw invalid(prefix + "金额超出上限（每行最多 1 万亿元）");
  return line;
}

bool derive_line(Line& line) {
  const SaleMode* mode = find_sale_mode(line.category, line.sale_mode);
  // An unknown mode falls back to tons and clears the weights and vehicle, and the line is still
  // priced.
  line.quantity_unit = mode ? mode->unit : "ton";
  const std::string& unit = line.quantity_unit;
  Micro q = line.quantity;

  line.weight_ton = unit == "ton" ? std::optional(q) : std::nullopt;
  line.volume_m3 = unit == "m3" ? std::optional(q) : std::nullopt;
  line.bag_weight_kg = unit == "bag" ? std::optional<std::int64_t>(50) : std::nullopt;
  if (!mode || !mode->weighed) line.tare_weight_ton = line.gross_weight_ton = line.net_weight_ton = std::nullopt;
  if (!mode || !mode->vehicle) line.vehicle_type = std::nullopt;

  // Tons follow the quantity: 2 m³ give 3 t, 2 large vehicles give 16 m³ and so 24 t, and 100 bags
  // of cement give 5 t; categories other than aggregate and cement count 0 t.
  std::optional<Micro> tons = q;
  if (line.category == "aggregate") {
    if (unit == "m3") tons = mul_round(q, kTonsPerM3, 1);
    else if (unit == "vehicle") {
      // Any vehicle other than "small", including none, counts as large.
      Micro capacity = line.vehicle_type == "small" ? kSmallM3 : kLargeM3;
      auto volume = mul_round(q, capacity, 1);
      tons = volume ? mul_round(*volume, kTonsPerM3, 1) : std::nullopt;
    }
  } else if (line.category == "cement") {
    if (unit == "bag") tons = mul_round(q, kTonsPerBag, 1);
  } else {
    tons = 0;
  }
  auto goods = mul_round(q, line.unit_price, kCent);
  // An empty result from mul_round, or goods or freight above kMaxMoney, fails the line; read_line
  // turns false into its per-line amount refusal.
  if (!tons || !goods || *goods > kMaxMoney || line.freight_amount > kMaxMoney) return false;
  line.stat_ton = *tons;
  line.goods_amount = *goods;
  line.line_amount = line.goods_amount + line.freight_amount;
  return line.line_amount <= kMaxMoney;
}

Totals order_totals(const std::vector<Line>& lines) {
  // Sums run in 128-bit integers, so many lines near kMaxMoney cannot overflow before the total is
  // checked, and after the check the casts fit in Micro.
  Wide subtotal = 0, freight = 0;
  for (const auto& l : lines) {
    subtotal += l.goods_amount;
    freight += l.freight_amount;
  }
  if (subtotal + freight > kMaxMoney) throw invalid("订单总额超出上限（最多 1 万亿元）");
  return {static_cast<Micro>(subtotal), static_cast<Micro>(freight), static_cast<Micro>(subtotal + freight)};
}

}  // namespace ledger
