#!/bin/sh
# Audits the built shared library: it must export exactly the five entry
# points, import nothing but memset, memcpy and what the toolchain itself
# needs (no maths library: the square roots compile to the instruction),
# depend on no shared library but the C library, own no writable data, and
# hold no fused multiply-add instruction. On x86-64 the compiler expands the
# copies and fills inline and nothing is imported; the ARMv7 build imports
# memset and memcpy.
# Usage: audit_shared_library.sh LIBRARY [BINUTILS_PREFIX]
set -u
lib=$1
prefix=${2:-}
fail=0

exports=$(${prefix}nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected=$(printf '%s\n' TUL18526930re4zxqmbvnslkdjty5830pwfq TUL307F2B8C14D96E05A3B7C81F46E29D0A5 \
  TUL3A91C40E7B25F3D86C0417E9B2A5D36F8 TUL40718263tb5qwmzxnvlpkrhgfdsoe7yck \
  TUL72951046kzpmwqxrvtyuiolhgn3857jab | sort)
if [ "$exports" != "$expected" ]; then
  echo "FAIL exports differ:"; echo "$exports"; fail=1
else
  echo "ok   exports: the five entry points"
fi

# Imports: allowed are the two C library calls and toolchain run-time names.
imports=$(${prefix}nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u)
for sym in $imports; do
  case "$sym" in
    memset|memcpy) ;;
    __cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable) ;;
    __aeabi_memset|__aeabi_memset4|__aeabi_memset8|__aeabi_memcpy|__aeabi_memcpy4|__aeabi_memcpy8) ;;
    __aeabi_unwind_cpp_pr0|__aeabi_unwind_cpp_pr1|__stack_chk_fail|__stack_chk_guard) ;;
    *) echo "FAIL unexpected import: $sym"; fail=1 ;;
  esac
done
echo "ok   imports checked: $(echo $imports | tr '\n' ' ')"

# Shared libraries it needs: at most the C library.
needed=$(${prefix}readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
for dep in $needed; do
  case "$dep" in
    libc.so.*) ;;
    *) echo "FAIL needs $dep"; fail=1 ;;
  esac
done
echo "ok   needed libraries checked: $(echo ${needed:-none} | tr '\n' ' ')"

# Writable data: .data and .bss must hold nothing of the library's own
# (the toolchain's __dso_handle, a single pointer, is allowed).
ptr=$(${prefix}readelf -h "$lib" | awk '/Class:/ {print ($2 == "ELF32") ? 4 : 8}')
for section in .data .bss; do
  hex=$(${prefix}readelf -S -W "$lib" | sed 's/^ *\[ *[0-9]*\] *//' | awk -v s="$section" '$1 == s {print $5}')
  size=$(printf '%d' "0x${hex:-0}")
  if [ "$size" -gt "$ptr" ]; then
    echo "FAIL $section holds $size bytes"; fail=1
  else
    echo "ok   $section: $size bytes"
  fi
done
objects=$(${prefix}nm "$lib" | awk '$2 ~ /^[dDbB]$/ {print $3}' | grep -v -E '^(__dso_handle|__TMC_END__|_DYNAMIC|_GLOBAL_OFFSET_TABLE_|__do_global_dtors_aux_fini_array_entry|__frame_dummy_init_array_entry|completed\.[0-9]+)$')
if [ -n "$objects" ]; then
  echo "FAIL writable objects: $objects"; fail=1
else
  echo "ok   no writable objects of the library's own"
fi

# Fused multiply-add rounds once where the library's arithmetic rounds the
# product and the sum each on their own: any such instruction changes output
# bits. x86: the FMA3 and FMA4 families (vfmadd*, vfmsub*, vfnmadd*, vfnmsub*,
# vfmaddsub*, vfmsubadd*, scalar, packed and AVX-512 forms alike). ARM: VFPv4
# and Advanced SIMD vfma, vfms, vfnma, vfnms (and vfmal/vfmsl). The VFP
# vmla/vmls/vnmla/vnmls stay allowed: they round the product before the
# accumulation, exactly like a separate multiply and add.
machine=$(${prefix}readelf -h "$lib" | awk -F: '/Machine:/ {gsub(/^ +/, "", $2); print $2}')
case "$machine" in
  *X86-64*|*80386*) fused='^v(fn?m(add|sub)|fmaddsub|fmsubadd)[0-9a-z]*$' ;;
  *ARM*|*AArch64*) fused='^vfn?m[as][a-z]*(\.[a-z0-9.]*)?$' ;;
  *) fused='' ;;
esac
if [ -z "$fused" ]; then
  echo "FAIL no fused multiply-add check for machine '$machine'"; fail=1
else
  code=$(${prefix}objdump -d --no-show-raw-insn "$lib")
  [ -n "$code" ] || { echo "FAIL no disassembly of $lib"; fail=1; }
  hits=$(printf '%s\n' "$code" | awk -F'\t' -v re="$fused" '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ /, "", fn) }
    NF >= 2 { split($2, w, " "); if (w[1] ~ re) { print fn " " w[1]; n++ } }
    END { exit n > 0 ? 1 : 0 }' | sort | uniq -c)
  if [ -n "$hits" ]; then
    echo "FAIL fused multiply-add instructions ($machine):"; echo "$hits" | head -n 20; fail=1
  else
    echo "ok   no fused multiply-add instruction ($machine)"
  fi
fi
exit $fail
