// Building the heap-on-node images of property and table contexts: a typical
// message's property context, and contents tables of growing size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/pst/property_context_builder.h"
#include "engine/pst/table_context_builder.h"

namespace {

using namespace veltra;
using namespace veltra::prop;

SPropValue prop(ULONG tag) {
  SPropValue v{};
  v.ulPropTag = tag;
  return v;
}

void BM_MessagePropertyContext(benchmark::State& state) {
  std::u16string subject = u"Quarterly figures and the plan for the next meeting";
  std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 'a');
  std::vector<uint8_t> entryId(24, 7);
  std::vector<SPropValue> props;
  for (uint16_t i = 0; i < 30; ++i) {
    props.push_back(prop(makeTag(static_cast<uint16_t>(0x0E00 + i), PT_LONG)));
    props.back().Value.l = i;
  }
  for (uint16_t i = 0; i < 6; ++i) {
    props.push_back(prop(makeTag(static_cast<uint16_t>(0x3000 + i), PT_SYSTIME)));
    props.back().Value.ft = {i, i};
    props.push_back(prop(makeTag(static_cast<uint16_t>(0x0C00 + i), PT_BINARY)));
    props.back().Value.bin = {static_cast<ULONG>(entryId.size()), entryId.data()};
  }
  props.push_back(prop(makeTag(0x0037, PT_UNICODE)));
  props.back().Value.lpszW = subject.data();
  props.push_back(prop(makeTag(0x1000, PT_BINARY)));
  props.back().Value.bin = {static_cast<ULONG>(body.size()), body.data()};
  for (auto _ : state) {
    pst::SubnodeNidAllocator nids;
    benchmark::DoNotOptimize(pst::buildPropertyContext(props.data(), props.size(), ndb::LayoutKind::Unicode, nids));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_MessagePropertyContext)->Arg(20 << 10)->Arg(1 << 20);

void BM_ContentsTable(benchmark::State& state) {
  const ULONG subjectTag = makeTag(0x0037, PT_UNICODE), fromTag = makeTag(0x0042, PT_UNICODE);
  std::vector<ULONG> columns = {subjectTag, fromTag};
  for (uint16_t i = 0; i < 10; ++i) columns.push_back(makeTag(static_cast<uint16_t>(0x0E00 + i), PT_LONG));
  for (uint16_t i = 0; i < 4; ++i) columns.push_back(makeTag(static_cast<uint16_t>(0x3000 + i), PT_SYSTIME));
  columns.push_back(makeTag(0x0E1B, PT_BOOLEAN));
  std::u16string subject = u"Quarterly figures and the plan", from = u"Someone Else";
  pst::TableContextBuilder table(ndb::LayoutKind::Unicode, columns);
  std::vector<SPropValue> row;
  for (ULONG tag : columns) row.push_back(prop(tag));
  row[0].Value.lpszW = subject.data();
  row[1].Value.lpszW = from.data();
  for (int64_t i = 0; i < state.range(0); ++i) table.setRow(static_cast<uint32_t>((i + 1) << 5 | 4), row.data(), row.size());
  for (auto _ : state) {
    pst::SubnodeNidAllocator nids;
    benchmark::DoNotOptimize(table.build(nids));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ContentsTable)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
