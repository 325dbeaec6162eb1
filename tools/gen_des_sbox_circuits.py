#!/usr/bin/env python3
"""Derives Boolean circuits for the eight DES S-boxes and writes cipher/des_sbox_circuits.h.

Source: the S-box tables of FIPS PUB 46-3, as held by tools/gen_des_tables.py. S-box k maps a
6-bit input x (x0 the first, most significant bit) to a 4-bit output y (y0 the most significant
bit): row from x0 and x5, column from x1..x4.

Two circuit families are written, each as one function per S-box templated on an operations type
`Ops` with a vector type `Ops::V`:

  DesSboxNTernary  every gate an arbitrary function of three signals, Ops::Ternary<imm>(a, b, c),
                   imm being the 8-bit truth table indexed by (a << 2) | (b << 1) | c, as the
                   AVX-512 vpternlogq instruction takes it;
  DesSboxNGates    two-input gates Ops::And, Ops::Or, Ops::Xor, Ops::AndNot (a & ~b).

Each function XORs the S-box output into its four output arguments: y_m ^= S(x)_m; a Ternary
function takes four more vectors k_m and XORs them in too, in the same last gate of each output
(y_m ^= S(x)_m ^ k_m, the kernels' round key masks). A Gates function may instead XOR in the
complement of some outputs, to save the NOT gates; kDesSboxGatesInverted[k] has bit (3 - m) set
where output m of S-box k + 1 comes out complemented.

Method. The ternary circuits are found per output bit, the outputs in turn, each built from every
signal the S-box already has. A target (a truth table over the 64 inputs, with a mask of the
inputs where it matters) is taken
  - from an existing signal or its complement when one matches,
  - else from one new gate over any three existing signals when one fits,
  - else (at the top) from two new gates T(a, b, g(x_c, x_d, x_e)), a and b existing signals,
  - else it is split on an input bit s into two halves, each built recursively with the other
    half as don't-care, and joined by one gate: a multiplexer, or, the low half's signal lo
    being at hand when the high half is built, lo ^ (s & d), lo & (~s | d) or lo | (s & d) with
    d built for what remains (the last two where f allows them, d mattering only where lo is
    set, or clear); after the low half is built, the whole target is tried once more as one
    gate over the grown set of signals.
The split bit is searched (wide at the top, narrower below) and the gates' free truth table
entries are filled at random; the search is restarted with the outputs in random orders and the
smallest circuit kept.

The two-input circuits come from two sources, the smaller kept: each ternary gate of the best
ternary circuit replaced by a smallest two-input circuit of its function (exhaustive search over
at most four gates), and a direct search with two-input gates. The direct search builds the
outputs in turn, each from every signal the S-box already has; a target is taken
  - from an existing signal or its complement,
  - else from one new gate over two existing signals (the XOR partner of each signal looked up,
    the AND sought among the literals that cover the target or its complement),
  - else (near the top) from two new gates G'(a, G(b, c)) over existing signals a, b, c, the
    second gate an XOR, AND or OR with either literal of a,
  - else it is split on an input bit s: f0, matching f where s has one value, is built with the
    other side as don't-care, and f is then one gate over the grown set of signals if one fits,
    else f0 ^ (s' & d), f0 & ~(s' & d) or f0 | (s' & d), s' the literal of s that holds on the
    other side and d built for what remains there (the last two where f allows them: d then
    matters only where f0 is set, or clear).
Either side of each split bit searched may be the one built first; both are tried. Once all four
outputs stand, each is built again over the gates the other three need, and the smaller circuit
kept; the search is restarted with the outputs in random orders. In both sources every signal is free to come out
complemented, the gates that read it absorbing the complement (AND of any literals is one of And,
AndNot, Or up to the complement of its result); an output that comes out complemented is flagged
in kDesSboxGatesInverted and corrected through the round keys by the kernels.

The two-input gates are then put in the order, among many greedy and depth-first ones, that holds
the fewest values at once (the kernels' AVX2 build has 16 vector registers, six of them taken by
the inputs); the header's comment gives that peak per S-box.

The S-boxes are searched in parallel processes, each from its own fixed seed, so the header is the
same on every run. Gate counts are printed.

Every circuit is checked against the S-box table on all 64 inputs before the header is written.

Usage: python3 tools/gen_des_sbox_circuits.py [output header]   (default cipher/des_sbox_circuits.h)
It runs for nine to thirteen minutes on two cores shared with other work, the two-input search
about half of that.
       python3 tools/gen_des_sbox_circuits.py --check HEADER
checks a header in seconds, without searching: every circuit in it computes its S-box, and the
header is exactly what this script writes for those circuits (exit 1 otherwise).
"""

import itertools
import multiprocessing
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_des_tables import S, check_tables  # noqa: E402

FULL = (1 << 64) - 1
# Truth table of input bit j (x0 = most significant of the 6-bit input) over the inputs 0..63.
INPUTS = [sum(1 << x for x in range(64) if (x >> (5 - j)) & 1) for j in range(6)]


def sbox_outputs(box):
    """Truth tables of the four output bits y0..y3 of S-box box (0-based)."""
    outputs = [0, 0, 0, 0]
    for x in range(64):
        row = ((x >> 4) & 2) | (x & 1)
        column = (x >> 1) & 15
        value = S[box][row][column]
        for m in range(4):
            if (value >> (3 - m)) & 1:
                outputs[m] |= 1 << x
    return outputs


def ternary(imm, a, b, c):
    """The 64-bit truth table of the 3-input function imm of truth tables a, b, c."""
    result = 0
    for k in range(8):
        if (imm >> k) & 1:
            result |= (a if k & 4 else ~a) & (b if k & 2 else ~b) & (c if k & 1 else ~c)
    return result & FULL


# ---------------------------------------------------------------------------------------------
# Ternary circuits


class Circuit:
    """Signals 0..5 are the inputs; every further signal is a gate (imm, a, b, c)."""

    def __init__(self):
        self.tables = list(INPUTS)
        self.gates = [None] * 6

    def copy(self):
        other = Circuit.__new__(Circuit)
        other.tables = list(self.tables)
        other.gates = list(self.gates)
        return other

    def add(self, imm, a, b, c):
        self.tables.append(ternary(imm, self.tables[a], self.tables[b], self.tables[c]))
        self.gates.append((imm, a, b, c))
        return len(self.tables) - 1

    def cost(self):
        return len(self.tables) - 6


def find_existing(circuit, target, care):
    """A signal equal to the target, or to its complement, wherever care is set."""
    for index, table in enumerate(circuit.tables):
        difference = (table ^ target) & care
        if difference == 0:
            return index, False
        if difference == care:
            return index, True
    return None


def fit_gate(tables, a, b, c, target, care):
    """The truth table imm of one gate over signals a, b, c giving target on care, or None."""
    ta, tb, tc = tables[a], tables[b], tables[c]
    imm = 0
    for k in range(8):
        cls = (ta if k & 4 else ~ta) & (tb if k & 2 else ~tb) & (tc if k & 1 else ~tc) & care
        if not cls:
            imm |= RANDOM.getrandbits(1) << k
            continue
        ones = target & cls
        if ones == cls:
            imm |= 1 << k
        elif ones:
            return None
    return imm


def find_gate(circuit, target, care):
    """One new gate over three existing signals that gives target on care: (imm, a, b, c)."""
    tables = circuit.tables
    n = len(tables)
    for i in range(n):
        ti = tables[i]
        for j in range(i + 1, n):
            tj = tables[j]
            # The four classes of (i, j) inside care; those holding both values need k to split.
            conflicts = []
            for cls in (ti & tj & care, ti & ~tj & care, ~ti & tj & care, ~ti & ~tj & care):
                ones = target & cls
                if ones and ones != cls:
                    conflicts.append((cls, ones))
            if not conflicts:
                imm = fit_gate(tables, i, j, j, target, care)
                return imm, i, j, j
            for k in range(j + 1, n):
                tk = tables[k]
                for cls, ones in conflicts:
                    split = tk & cls
                    if split != ones and split != cls ^ ones:
                        break
                else:
                    return fit_gate(tables, i, j, k, target, care), i, j, k
    return None


def find_two_gates(circuit, target, care):
    """Two new gates g = T(c, d, e) over input bits and T(a, b, g) over existing signals a, b that
    give target on care: (imm of g, c, d, e, imm of the second, a, b), or None."""
    tables = circuit.tables
    n = len(tables)
    triples = list(itertools.combinations(range(6), 3))
    for i in range(n):
        ti = tables[i]
        for j in range(i + 1, n):
            tj = tables[j]
            conflicts = []
            for cls in (ti & tj & care, ti & ~tj & care, ~ti & tj & care, ~ti & ~tj & care):
                ones = target & cls
                if ones and ones != cls:
                    conflicts.append((cls, ones))
            if not conflicts:
                continue
            for c, d, e in triples:
                tc, td, te = INPUTS[c], INPUTS[d], INPUTS[e]
                # value[q][r]: target on class q of (c, d, e) inside conflict r, None if empty.
                values = []
                ok = True
                for q in range(8):
                    qmask = (tc if q & 4 else ~tc) & (td if q & 2 else ~td) & (te if q & 1 else ~te)
                    row = []
                    for cls, ones in conflicts:
                        points = cls & qmask
                        if not points:
                            row.append(None)
                            continue
                        hit = ones & qmask
                        if hit == 0:
                            row.append(0)
                        elif hit == points:
                            row.append(1)
                        else:
                            ok = False
                            break
                    if not ok:
                        break
                    values.append(row)
                if not ok:
                    continue
                for polarity in range(1 << (len(conflicts) - 1)):
                    g_imm = 0
                    good = True
                    for q in range(8):
                        bit = None
                        for r, v in enumerate(values[q]):
                            if v is None:
                                continue
                            v ^= (polarity >> r) & 1 if r < len(conflicts) - 1 else 0
                            if bit is None:
                                bit = v
                            elif bit != v:
                                good = False
                                break
                        if not good:
                            break
                        g_imm |= (bit if bit is not None else RANDOM.getrandbits(1)) << q
                    if not good:
                        continue
                    g_table = ternary(g_imm, tc, td, te)
                    imm = fit_gate(tables + [g_table], i, j, n, target, care)
                    if imm is not None:
                        return (g_imm, c, d, e, imm, i, j)
    return None


# Split signals tried at each depth (the rest are dropped after ranking); whether gates, and not
# only input bits, may split.
BREADTH = [6, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1]
SPLIT_ON_GATES = False
# Whether a split may also join its halves as lo ^ (s & d), and as lo & (~s | d), lo | (s & d).
XOR_JOIN = True
ANDOR = True
# Depths down to which a pair of new gates is looked for before splitting.
TWO_GATE_DEPTH = 0
# Searches per S-box, ternary and two-input; the smallest circuit of each kind is kept.
ATTEMPTS = 24
TWO_INPUT_ATTEMPTS = 16
# Orders tried for each two-input circuit's steps.
SCHEDULE_TRIES = 400
SEED = 46
RANDOM = random.Random(SEED)


def rank_selectors(circuit, target, care, selectors):
    """Orders the candidate split signals: those with a half already present first, ties in a
    random order. Signals that do not split care are left out."""
    scored = []
    for s in selectors:
        table = circuit.tables[s]
        halves = (care & ~table, care & table)
        if not halves[0] or not halves[1]:
            continue
        score = sum(0 if find_existing(circuit, target, half) is not None else 1 for half in halves)
        scored.append((score, RANDOM.random(), s))
    scored.sort()
    return [s for _, _, s in scored]


def build(circuit, target, care, selectors, depth):
    """Returns (circuit, signal, complemented) with the target available wherever care is set."""
    found = find_existing(circuit, target, care)
    if found is not None:
        return circuit, found[0], found[1]
    gate = find_gate(circuit, target, care)
    if gate is not None:
        grown = circuit.copy()
        return grown, grown.add(*gate), False
    if depth <= TWO_GATE_DEPTH:
        found = find_two_gates(circuit, target, care)
        if found is not None:
            grown = circuit.copy()
            g = grown.add(*found[:4])
            return grown, grown.add(found[4], found[5], found[6], g), False
    best = None
    candidates = selectors + (list(range(6, len(circuit.tables))) if SPLIT_ON_GATES else [])
    ranked = rank_selectors(circuit, target, care, candidates)[: BREADTH[depth]]
    for s in ranked:
        rest = [t for t in selectors if t != s]
        table = circuit.tables[s]
        low, low_signal, low_neg = build(circuit, target, care & ~table, rest, depth + 1)
        # With the low half's gates at hand the whole target may be one gate away.
        gate = find_gate(low, target, care) if low is not circuit else None
        if gate is not None:
            grown = low.copy()
            candidate = (grown, grown.add(*gate), False)
            if best is None or grown.cost() < best[0].cost():
                best = candidate
            continue
        high, high_signal, high_neg = build(low, target, care & table, rest, depth + 1)
        joins = [(high, high_signal, high_neg, "mux")]
        if XOR_JOIN:
            # Or the high half made from the low signal and a further signal d: f = low ^ d
            # there, or low & d where f is never set without low, or low | d where f is never
            # clear with low (d then matters only where low is set, or clear).
            low_table = low.tables[low_signal] ^ (FULL if low_neg else 0)
            high_care = care & table
            candidates = [("xor", (target ^ low_table) & FULL, high_care)]
            if ANDOR and target & ~low_table & high_care == 0:
                candidates.append(("and", target, high_care & low_table))
            if ANDOR and ~target & low_table & high_care == 0:
                candidates.append(("or", target, high_care & ~low_table & FULL))
            for kind, sub_target, sub_care in candidates:
                grown, signal, neg = build(low, sub_target, sub_care, rest, depth + 1)
                joins.append((grown, signal, neg, kind))
        for grown, high_signal, high_neg, kind in joins:
            if best is not None and grown.cost() + 1 >= best[0].cost():
                continue
            joined = grown.copy()
            # The selector s chooses between the low half and the high one.
            imm = 0
            for k in range(8):
                sel, lo, hi = (k >> 2) & 1, ((k >> 1) & 1) ^ low_neg, (k & 1) ^ high_neg
                high_value = {"mux": hi, "xor": lo ^ hi, "and": lo & hi, "or": lo | hi}[kind]
                imm |= (high_value if sel else lo) << k
            signal = joined.add(imm, s, low_signal, high_signal)
            best = (joined, signal, False)
    return best


def gate2(func, a_neg=0, b_neg=0):
    """The imm of a two-input gate func(a, b) over signals (a, b, b), the operands read with the
    given complements."""
    imm = 0
    for k in range(8):
        imm |= (func(((k >> 2) & 1) ^ a_neg, ((k >> 1) & 1) ^ b_neg) & 1) << k
    return imm


def find_pair_gate(circuit, target, care):
    """One new two-input gate over existing signals that gives target, or its complement, on care:
    (imm, a, b, b). A gate is an XOR of two signals or an AND of two literals, up to complement:
    the XOR partner of each signal is looked up, and the AND is sought among the literals that
    cover the target (or its complement) on care."""
    tables = circuit.tables
    partner = {}
    for j, table in enumerate(tables):
        partner.setdefault(table & care, j)
        partner.setdefault(~table & care, j)
    for i, table in enumerate(tables):
        j = partner.get((table ^ target) & care)
        if j is not None and j != i:
            return fit_gate(tables, i, j, j, target, care), i, j, j
    for goal in (target & care, ~target & care):
        covers = []
        for j, table in enumerate(tables):
            for literal in (table & care, ~table & care):
                if goal & ~literal == 0:
                    covers.append((j, literal))
        for p in range(len(covers)):
            i, first = covers[p]
            for q in range(p + 1, len(covers)):
                j, second = covers[q]
                if i != j and first & second == goal:
                    return fit_gate(tables, i, j, j, target, care), i, j, j
    return None


def find_pair_gates(circuit, target, care):
    """Two new two-input gates g = G(b, c), G'(a, g) over existing signals that give target on
    care, tried for every existing a and every way the second gate can depend on it:
    (grown circuit, signal), or None."""
    tables = circuit.tables
    for a in range(len(tables)):
        ta = tables[a]
        for a_neg in (0, FULL):
            lit = (ta ^ a_neg) & care
            # target = lit ^ g: g = target ^ lit wherever care is set.
            options = [((target ^ lit) & care, care, lambda x, y: x ^ y)]
            # target = lit & g: target never set without lit; g = target where lit is set.
            if target & ~lit & care == 0:
                options.append((target, lit, lambda x, y: x & y))
            # target = lit | g: target always set with lit; g = target where lit is clear.
            if ~target & lit & care == 0:
                options.append((target, care & ~lit, lambda x, y: x | y))
            for sub_target, sub_care, func in options:
                if sub_care == 0:
                    continue
                found = find_pair_gate(circuit, sub_target, sub_care)
                if found is None:
                    continue
                imm_g, b, c, _ = found
                grown = circuit.copy()
                g = grown.add(imm_g, b, c, c)
                g_true = (sub_target ^ grown.tables[g]) & sub_care
                g_neg = 1 if g_true else 0
                imm = gate2(func, 1 if a_neg else 0, g_neg)
                return grown, grown.add(imm, a, g, g)
    return None


# Two-input search: split signals tried at each depth, and the depths down to which a pair of new
# gates over existing signals is looked for before splitting.
GATES_BREADTH = [6, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1]
PAIR_GATES_DEPTH = 1
# Passes that build every output again over the gates of the others.
REBUILD_ROUNDS = 1
# Depths down to which gates, and not only input bits, may split a target.
GATE_SELECTOR_DEPTH = -1


def build_two_input(circuit, target, care, selectors, depth):
    """As build, with two-input gates. A target that no signal or single gate gives is made, where
    possible, by two gates over existing signals; else it is split on an input bit s: f0 matching
    f on one side of s is built, and f is then f0 ^ (s' & d), f0 & ~(s' & d) or f0 | (s' & d),
    s' the literal of s that holds on the other side, d built for what remains there (the last two
    where f allows them: d then matters only where f0 is set, or clear). Two gates besides those
    of f0 and d; or one, where f is a single gate over the signals at hand once f0 is built."""
    found = find_existing(circuit, target, care)
    if found is not None:
        return circuit, found[0], found[1]
    gate = find_pair_gate(circuit, target, care)
    if gate is not None:
        grown = circuit.copy()
        return grown, grown.add(*gate), False
    best = None
    if depth <= PAIR_GATES_DEPTH:
        pair = find_pair_gates(circuit, target, care)
        if pair is not None:
            return pair[0], pair[1], False
    candidates = selectors
    if depth <= GATE_SELECTOR_DEPTH:
        candidates = selectors + list(range(6, len(circuit.tables)))
    ranked = rank_selectors(circuit, target, care, candidates)[: GATES_BREADTH[depth]]
    for s in ranked:
        rest = [t for t in selectors if t != s]
        table = circuit.tables[s]
        for side in (~table & FULL, table):
            first, f0, f0_neg = build_two_input(circuit, target, care & side, rest, depth + 1)
            if best is not None and first.cost() + 1 >= best[0].cost():
                continue
            if first is not circuit:
                gate = find_pair_gate(first, target, care)
                if gate is not None:
                    grown = first.copy()
                    best = (grown, grown.add(*gate), False)
                    continue
            f0_table = first.tables[f0] ^ (FULL if f0_neg else 0)
            other = care & ~side & FULL
            # s' = s on the other side when the first side is where s is clear.
            s_neg = 0 if side is not table else 1
            joins = [("xor", (target ^ f0_table) & FULL, other)]
            if target & ~f0_table & other == 0:
                joins.append(("and", target, other & f0_table))
            if ~target & f0_table & other == 0:
                joins.append(("or", target, other & ~f0_table & FULL))
            for kind, sub_target, sub_care in joins:
                if sub_care == 0:
                    continue
                second, d, d_neg = build_two_input(first, sub_target, sub_care, rest, depth + 1)
                if best is not None and second.cost() + 2 >= best[0].cost():
                    continue
                joined = second.copy()
                if kind == "and":
                    # m = s' & ~d, f = f0 & ~m
                    masked = joined.add(gate2(lambda x, y: x & (1 - y), s_neg, d_neg), s, d, d)
                    imm = gate2(lambda x, y: x & (1 - y), f0_neg, 0)
                else:
                    masked = joined.add(gate2(lambda x, y: x & y, s_neg, d_neg), s, d, d)
                    if kind == "xor":
                        imm = gate2(lambda x, y: x ^ y, f0_neg, 0)
                    else:
                        imm = gate2(lambda x, y: x | y, f0_neg, 0)
                signal = joined.add(imm, f0, masked, masked)
                best = (joined, signal, False)
    return best


def two_input_circuit(box, order):
    circuit = Circuit()
    outputs = [None] * 4
    targets = sbox_outputs(box)
    for m in order:
        circuit, signal, neg = build_two_input(circuit, targets[m], FULL, list(range(6)), 0)
        outputs[m] = (signal, neg)
    # Then each output in turn is built again over the gates the other three need, and the
    # smaller circuit kept.
    gates, outputs = prune(circuit, outputs)
    for _ in range(REBUILD_ROUNDS):
        for m in order:
            others = [outputs[j] for j in range(4) if j != m]
            kept, kept_outputs = prune(circuit_of(gates), others)
            grown, signal, neg = build_two_input(
                circuit_of(kept), targets[m], FULL, list(range(6)), 0
            )
            candidate = kept_outputs[:m] + [(signal, neg)] + kept_outputs[m:]
            new_gates, new_outputs = prune(grown, candidate)
            if len(new_gates) < len(gates):
                gates, outputs = new_gates, new_outputs
    return circuit_of(gates), outputs


def circuit_of(gates):
    """The circuit of the given gates over the six inputs."""
    circuit = Circuit()
    for gate in gates:
        circuit.add(*gate)
    return circuit


def ternary_circuit(box, order):
    circuit = Circuit()
    outputs = [None] * 4
    targets = sbox_outputs(box)
    for m in order:
        circuit, signal, neg = build(circuit, targets[m], FULL, list(range(6)), 0)
        outputs[m] = (signal, neg)
    return circuit, outputs


def prune(circuit, outputs):
    """Drops gates that no output needs; returns (gates, outputs) renumbered."""
    live = set(signal for signal, _ in outputs)
    for index in range(len(circuit.gates) - 1, 5, -1):
        if index in live:
            _, a, b, c = circuit.gates[index]
            live.update((a, b, c))
    mapping = {i: i for i in range(6)}
    gates = []
    for index in range(6, len(circuit.gates)):
        if index in live:
            imm, a, b, c = circuit.gates[index]
            mapping[index] = 6 + len(gates)
            gates.append((imm, mapping[a], mapping[b], mapping[c]))
    return gates, [(mapping[s], neg) for s, neg in outputs]


# Emitted programs are lists of steps:
#   ("t", imm, a, b, c)        new signal = ternary(imm, a, b, c)
#   ("g", op, a, b)            new signal = op(a, b), op in And, Or, Xor, AndNot
#   ("yk", m, imm, a)          y_m = ternary(imm, y_m, a, k_m), k_m a mask given by the caller
#   ("yg", m, a)               y_m = y_m ^ a
def ternary_program(gates, outputs):
    """Ternary steps; each output ends in one gate y_m = y_m ^ s ^ k_m over y_m, its signal s
    and the mask k_m that the caller XORs in along with it."""
    program = [("t", imm, a, b, c) for imm, a, b, c in gates]
    # vpternlogq overwrites its first operand: where a gate is the last reader of one of its
    # operands, that operand goes first, so that the compiler need not copy a live register.
    last_read = {}
    for position, (_, _, a, b, c) in enumerate(program):
        for operand in (a, b, c):
            last_read[operand] = position
    for s, _ in outputs:
        last_read[s] = len(program)
    for position, (_, imm, a, b, c) in enumerate(program):
        operands = [a, b, c]
        dying = [i for i, operand in enumerate(operands) if last_read[operand] == position]
        if dying and dying[0] != 0:
            order = [dying[0]] + [i for i in range(3) if i != dying[0]]
            permuted = 0
            for k in range(8):
                values = [0, 0, 0]
                for place, i in enumerate(order):
                    values[i] = (k >> (2 - place)) & 1
                permuted |= ((imm >> ((values[0] << 2) | (values[1] << 1) | values[2])) & 1) << k
            program[position] = ("t", permuted, *[operands[i] for i in order])
    for m, (s, neg) in enumerate(outputs):
        table = 0
        for k in range(8):
            y, v, mask = (k >> 2) & 1, (k >> 1) & 1, k & 1
            table |= (y ^ v ^ mask ^ neg) << k
        program.append(("yk", m, table, s))
    return program


def run_program(program, y_initial, masks=(0, 0, 0, 0)):
    """Runs a program on truth tables; returns the four y values."""
    signals = list(INPUTS)
    ys = list(y_initial)
    for step in program:
        kind = step[0]
        if kind == "t":
            _, imm, a, b, c = step
            signals.append(ternary(imm, signals[a], signals[b], signals[c]))
        elif kind == "g":
            _, op, a, b = step
            signals.append(apply_op(op, signals[a], signals[b]))
        elif kind == "yk":
            _, m, imm, a = step
            ys[m] = ternary(imm, ys[m], signals[a], masks[m])
        elif kind == "yg":
            _, m, a = step
            ys[m] ^= signals[a]
    return ys


def apply_op(op, a, b):
    if op == "And":
        return a & b
    if op == "Or":
        return a | b
    if op == "Xor":
        return a ^ b
    if op == "AndNot":
        return a & ~b & FULL
    raise ValueError(op)


def check_program(box, program, inverted=0):
    targets = sbox_outputs(box)
    for initial in ([0, 0, 0, 0], [FULL, 0, FULL, 0], [FULL] * 4):
        for masks in ([0, 0, 0, 0], [FULL, 0, 0, FULL], [FULL] * 4):
            ys = run_program(program, initial, masks)
            for m in range(4):
                flip = FULL if (inverted >> (3 - m)) & 1 else 0
                if any(step[0] == "yk" for step in program):
                    flip ^= masks[m]
                if ys[m] != initial[m] ^ targets[m] ^ flip:
                    raise AssertionError(f"S-box {box + 1} output {m} is wrong")


# ---------------------------------------------------------------------------------------------
# Two-input circuits


def canonical8(f):
    """A 3-input function up to complement: the one of f, ~f that is 0 at input 000."""
    return f ^ 0xFF if f & 1 else f


def smallest_two_input_circuits():
    """For every 3-input function up to complement, a smallest circuit of two-input gates (any
    gate up to complements of its operands and result): a list of steps (p, q, kind), operands
    numbered 0..2 for a, b, c and 3.. for earlier steps, kind 'and' or 'xor' with the literal
    polarities found later from the truth tables. Exhaustive up to four gates."""
    inputs = (0xF0, 0xCC, 0xAA)
    best = {canonical8(t): [] for t in inputs}
    best[0] = []

    def gate_results(x, y):
        # AND of literals (covers OR, NAND, NOR up to complement) and XOR.
        results = set()
        for nx in (0, 0xFF):
            for ny in (0, 0xFF):
                results.add(canonical8((x ^ nx) & (y ^ ny)))
        results.add(canonical8(x ^ y))
        return results

    frontier = [(tuple(canonical8(t) for t in inputs), [])]
    for depth in range(1, 5):
        next_frontier = []
        seen = set()
        for signals, steps in frontier:
            n = len(signals)
            for p in range(n):
                for q in range(p + 1, n):
                    for result in gate_results(signals[p], signals[q]):
                        if result in signals:
                            continue
                        new_signals = signals + (result,)
                        key = frozenset(new_signals)
                        if key in seen:
                            continue
                        seen.add(key)
                        new_steps = steps + [(p, q, result)]
                        if result not in best:
                            best[result] = new_steps
                        if depth < 4:
                            next_frontier.append((new_signals, new_steps))
        frontier = next_frontier
        if len(best) == 128:
            break
    assert len(best) == 128, f"only {len(best)} of 128 functions within four gates"
    return best


def concrete_gate(x, y, want):
    """A gate (op, swap) over stored tables x, y giving want or ~want: (op, swapped, result)."""
    candidates = [
        ("And", False, x & y),
        ("Or", False, (x | y) & FULL),
        ("Xor", False, x ^ y),
        ("AndNot", False, x & ~y & FULL),
        ("AndNot", True, y & ~x & FULL),
    ]
    for op, swapped, result in candidates:
        if result == want or result == want ^ FULL:
            return op, swapped, result
    return None


def same_operands(imm, a, b, c):
    """imm with the entries that repeated operands never reach made equal to those they do, so
    that a gate over two distinct signals is seen as the two-input function it is."""
    for k in range(8):
        bits = [(k >> 2) & 1, (k >> 1) & 1, k & 1]
        if b == c:
            bits[2] = bits[1]
        if a == c:
            bits[2] = bits[0]
        if a == b:
            bits[1] = bits[0]
        source = (bits[0] << 2) | (bits[1] << 1) | bits[2]
        imm = (imm & ~(1 << k)) | (((imm >> source) & 1) << k)
    return imm


def gates_program(ternary_gates, outputs, table3):
    """Expands the ternary gates into two-input gates. Returns (program, inverted)."""
    # stored[s]: the 64-bit table actually held for signal s; true[s]: the function it stands for.
    true_tables = list(INPUTS)
    for imm, a, b, c in ternary_gates:
        true_tables.append(ternary(imm, true_tables[a], true_tables[b], true_tables[c]))
    stored = list(INPUTS)  # indexed by program signal number
    where = list(range(6))  # ternary signal -> program signal
    program = []
    for index, (imm, a, b, c) in enumerate(ternary_gates):
        s = 6 + index
        operands = [where[a], where[b], where[c]]
        imm = same_operands(imm, a, b, c)
        # The function on the true values of a, b, c; the steps give it up to complement.
        steps = table3[canonical8(imm)]
        local = list(operands)  # local step operand -> program signal
        local_true = [true_tables[a], true_tables[b], true_tables[c]]
        if not steps:
            # imm is a single literal or constant; find the operand it copies.
            target = true_tables[s]
            for p in range(3):
                if stored[operands[p]] in (target, target ^ FULL):
                    where.append(operands[p])
                    break
            else:
                raise AssertionError("constant gate")
            continue
        for p, q, result in steps:
            # The 64-bit function of this step in terms of the true a, b, c.
            want = 0
            for k in range(8):
                if (result >> k) & 1:
                    want |= (
                        (local_true[0] if k & 4 else ~local_true[0])
                        & (local_true[1] if k & 2 else ~local_true[1])
                        & (local_true[2] if k & 1 else ~local_true[2])
                    )
            want &= FULL
            x = stored[local[p]]
            y = stored[local[q]]
            gate = concrete_gate(x, y, want)
            assert gate is not None
            op, swapped, table = gate
            first, second = (local[q], local[p]) if swapped else (local[p], local[q])
            program.append(("g", op, first, second))
            stored.append(table)
            local.append(len(stored) - 1)
        # The last step is the gate's function up to complement.
        produced = stored[local[-1]]
        assert produced in (true_tables[s], true_tables[s] ^ FULL)
        where.append(local[-1])
    inverted = 0
    for m, (s, neg) in enumerate(outputs):
        signal = where[s]
        truth = true_tables[s] ^ (FULL if neg else 0)
        if stored[signal] != truth:
            inverted |= 1 << (3 - m)
        program.append(("yg", m, signal))
    return program, inverted


def step_operands(step):
    """The signals a program step reads."""
    kind = step[0]
    if kind == "g":
        return (step[2], step[3])
    if kind == "t":
        return (step[2], step[3], step[4])
    return (step[-1],)


def live_peak(program):
    """The most values a program holds at once: the six inputs until their last read and every
    gate's result from its step to its last read."""
    last = {}
    for position, step in enumerate(program):
        for operand in step_operands(step):
            last[operand] = position
    live = set(range(6)) & set(last)
    peak = len(live)
    signal = 6
    for position, step in enumerate(program):
        if step[0] in ("g", "t"):
            live.add(signal)
            signal += 1
            peak = max(peak, len(live))
        for operand in step_operands(step):
            if last[operand] == position:
                live.discard(operand)
    return peak


def greedy_order(steps, producer, rng):
    """A list order: each step chosen among those whose operands are at hand by how many values
    it frees less the one it makes, ties at random."""
    remaining = {}
    for step in steps:
        for operand in step_operands(step):
            remaining[operand] = remaining.get(operand, 0) + 1
    result = {index: signal for signal, index in producer.items()}
    defined = set(range(6))
    order = []
    pending = set(range(len(steps)))
    while pending:
        scored = []
        for i in pending:
            operands = set(step_operands(steps[i]))
            if not operands <= defined:
                continue
            freed = sum(1 for o in operands if remaining[o] == 1)
            scored.append(((1 if steps[i][0] == "g" else 0) - freed, rng.random(), i))
        chosen = min(scored)[2]
        pending.discard(chosen)
        order.append(chosen)
        for o in set(step_operands(steps[chosen])):
            remaining[o] -= 1
        if chosen in result:
            defined.add(result[chosen])
    return order


def depth_first_order(steps, producer, rng):
    """An order that builds the outputs one after another in a random order, each gate right after
    its operands, the operand whose cone holds more gates still to build first."""
    order = []
    emitted = set()

    def cone(signal, seen):
        if signal < 6 or signal in emitted or signal in seen:
            return 0
        seen.add(signal)
        step = steps[producer[signal]]
        return 1 + cone(step[2], seen) + cone(step[3], seen)

    def emit(signal):
        if signal < 6 or signal in emitted:
            return
        step = steps[producer[signal]]
        operands = [step[2], step[3]]
        rng.shuffle(operands)
        operands.sort(key=lambda o: -cone(o, set()))
        for o in operands:
            emit(o)
        emitted.add(signal)
        order.append(producer[signal])

    outputs = [i for i, step in enumerate(steps) if step[0] == "yg"]
    rng.shuffle(outputs)
    for i in outputs:
        emit(steps[i][2])
        order.append(i)
    return order


def schedule(program, tries, rng):
    """The two-input program's steps in an order that keeps few values live at once (the kernels
    have 16 vector registers): greedy list orders and depth-first orders, tried in turn; the one
    with the lowest peak kept (the given order if none is lower). Signals are renumbered."""
    producer = {}
    for index, step in enumerate(program):
        if step[0] == "g":
            producer[6 + len(producer)] = index
    best = (live_peak(program), program)
    for attempt in range(tries):
        maker = depth_first_order if attempt % 2 else greedy_order
        order = maker(program, producer, rng)
        mapping = {j: j for j in range(6)}
        old_signal = {index: signal for signal, index in producer.items()}
        reordered = []
        for i in order:
            step = program[i]
            if step[0] == "g":
                reordered.append(("g", step[1], mapping[step[2]], mapping[step[3]]))
                mapping[old_signal[i]] = len(mapping)
            else:
                reordered.append(("yg", step[1], mapping[step[2]]))
        peak = live_peak(reordered)
        if peak < best[0]:
            best = (peak, reordered)
    return best[1]


def count(program):
    return sum(1 for step in program)


# ---------------------------------------------------------------------------------------------
# Output


def emit_function(lines, name, program):
    masked = any(step[0] == "yk" for step in program)
    lines.append("template <class Ops>")
    lines.append(
        f"inline void {name}(typename Ops::V x0, typename Ops::V x1, typename Ops::V x2, "
        "typename Ops::V x3, typename Ops::V x4, typename Ops::V x5, typename Ops::V& y0, "
        "typename Ops::V& y1, typename Ops::V& y2, typename Ops::V& y3"
        + (
            ", typename Ops::V k0, typename Ops::V k1, typename Ops::V k2, typename Ops::V k3"
            if masked
            else ""
        )
        + ") {"
    )
    lines.append("    using V = typename Ops::V;")
    names = [f"x{j}" for j in range(6)]
    ys = ["y0", "y1", "y2", "y3"]
    for step in program:
        kind = step[0]
        if kind == "t":
            _, imm, a, b, c = step
            name_new = f"t{len(names)}"
            lines.append(
                f"    const V {name_new} = Ops::template Ternary<0x{imm:02X}>"
                f"({names[a]}, {names[b]}, {names[c]});"
            )
            names.append(name_new)
        elif kind == "g":
            _, op, a, b = step
            name_new = f"t{len(names)}"
            lines.append(f"    const V {name_new} = Ops::{op}({names[a]}, {names[b]});")
            names.append(name_new)
        elif kind == "yk":
            _, m, imm, a = step
            lines.append(
                f"    {ys[m]} = Ops::template Ternary<0x{imm:02X}>({ys[m]}, {names[a]}, k{m});"
            )
        elif kind == "yg":
            _, m, a = step
            lines.append(f"    {ys[m]} = Ops::Xor({ys[m]}, {names[a]});")
    lines.append("}")
    lines.append("")


HEADER = """\
// Boolean circuits of the eight DES S-boxes for the bitsliced kernels. Generated by
// tools/gen_des_sbox_circuits.py from the S-box tables of FIPS 46-3; do not edit.
//
// DesSboxNTernary<Ops> and DesSboxNGates<Ops> (N = 1..8) XOR the outputs of S-box N into y0..y3
// (y0 the most significant output bit), x0..x5 being its input (x0 the first, most significant
// bit); DesSboxNTernary XORs k0..k3 into y0..y3 as well, in the same gates. Ternary gates are
// Ops::Ternary<imm>(a, b, c) with imm the truth table indexed by (a << 2) | (b << 1) | c; the
// other gates are Ops::And, Ops::Or, Ops::Xor and Ops::AndNot(a, b) = a & ~b. A Gates function
// XORs in the complement of output m where bit (3 - m) of kDesSboxGatesInverted[N - 1] is set.
//
// Gates per S-box, the XORs into y included, and the most values (inputs included) that the
// two-input circuit's order holds at once:
"""


def search_box(box):
    """The smallest ternary and two-input circuits found for one S-box, each checked."""
    global RANDOM
    RANDOM = random.Random(SEED + box)  # the same result whatever runs in parallel
    table3 = smallest_two_input_circuits()
    best = None
    for _ in range(ATTEMPTS):
        # Random restarts: the order of the outputs, the ties between split signals and the free
        # entries of each gate's table vary from one attempt to the next.
        order = list(range(4))
        RANDOM.shuffle(order)
        gates, outputs = prune(*ternary_circuit(box, order))
        program = ternary_program(gates, outputs)
        if best is None or count(program) < count(best[0]):
            best = (program, gates, outputs)
    program, gates, outputs = best
    check_program(box, program)
    # Two-input circuits: the ternary one expanded, or one searched for directly.
    two_input, inverted = gates_program(gates, outputs, table3)
    for _ in range(TWO_INPUT_ATTEMPTS):
        order = list(range(4))
        RANDOM.shuffle(order)
        candidate = gates_program(*prune(*two_input_circuit(box, order)), table3)
        if count(candidate[0]) < count(two_input):
            two_input, inverted = candidate
    two_input = schedule(two_input, SCHEDULE_TRIES, RANDOM)
    check_program(box, two_input, inverted)
    return program, two_input, inverted


def render(ternary_programs, gates_programs, inverted_masks):
    """The header for these circuits."""
    lines = [HEADER.rstrip("\n")]
    for box in range(8):
        lines.append(
            f"//   S{box + 1}: {count(ternary_programs[box]):3d} ternary, "
            f"{count(gates_programs[box]):3d} two-input ({live_peak(gates_programs[box])} values "
            "live at most)"
        )
    lines.append(
        f"//   total: {sum(map(count, ternary_programs))} ternary, "
        f"{sum(map(count, gates_programs))} two-input"
    )
    lines += [
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace tessaly::detail {",
        "",
        "// clang-format off",
    ]
    lines.append(
        "constexpr std::uint8_t kDesSboxGatesInverted[8] = {"
        + ", ".join(f"0x{v:X}" for v in inverted_masks)
        + "};"
    )
    lines.append("")
    for box in range(8):
        emit_function(lines, f"DesSbox{box + 1}Ternary", ternary_programs[box])
        emit_function(lines, f"DesSbox{box + 1}Gates", gates_programs[box])
    lines += ["// clang-format on", "", "}  // namespace tessaly::detail", ""]
    return "\n".join(lines)


def parse_header(text):
    """The circuits of a header this script wrote: {function name: program} and the masks."""
    operand = r"(x[0-5]|t\d+)"

    def index(name):
        return int(name[1:])  # x0..x5 are signals 0..5, tN is signal N

    steps = [
        (re.compile(rf"const V t(\d+) = Ops::template Ternary<0x([0-9A-F]{{2}})>"
                    rf"\({operand}, {operand}, {operand}\);"),
         lambda m: ("t", int(m[2], 16), index(m[3]), index(m[4]), index(m[5]))),
        (re.compile(rf"const V t(\d+) = Ops::(And|Or|Xor|AndNot)\({operand}, {operand}\);"),
         lambda m: ("g", m[2], index(m[3]), index(m[4]))),
        (re.compile(rf"y([0-3]) = Ops::template Ternary<0x([0-9A-F]{{2}})>\(y\1, {operand}, k\1\);"),
         lambda m: ("yk", int(m[1]), int(m[2], 16), index(m[3]))),
        (re.compile(rf"y([0-3]) = Ops::Xor\(y\1, {operand}\);"),
         lambda m: ("yg", int(m[1]), index(m[2]))),
    ]
    programs = {}
    current = None
    for line in text.split("\n"):
        start = re.match(r"inline void (DesSbox\d(?:Ternary|Gates))\(", line)
        if start:
            current = programs.setdefault(start[1], [])
            continue
        if line == "}":
            current = None
        if current is None:
            continue
        for pattern, step in steps:
            found = pattern.fullmatch(line.strip())
            if found:
                current.append(step(found))
                break
    masks = re.search(r"kDesSboxGatesInverted\[8\] = \{([^}]*)\};", text)
    inverted = [int(v, 16) for v in masks[1].split(",")] if masks else []
    return programs, inverted


def check(path):
    """Checks the header at path without searching again: every circuit in it computes its S-box
    on all 64 inputs, and the header is exactly what this script writes for those circuits."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    programs, inverted = parse_header(text)
    try:
        ternary_programs = [programs[f"DesSbox{box + 1}Ternary"] for box in range(8)]
        gates_programs = [programs[f"DesSbox{box + 1}Gates"] for box in range(8)]
        if len(inverted) != 8:
            raise KeyError("kDesSboxGatesInverted")
        for box in range(8):
            check_program(box, ternary_programs[box])
            check_program(box, gates_programs[box], inverted[box])
    except (KeyError, AssertionError) as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1
    if render(ternary_programs, gates_programs, inverted) != text:
        print(f"{path}: differs from what the generator writes for its circuits", file=sys.stderr)
        return 1
    return 0


def main():
    check_tables()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return check(sys.argv[2])
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "cipher", "des_sbox_circuits.h"
    )
    started = time.time()
    with multiprocessing.Pool() as pool:
        results = pool.map(search_box, range(8))
    ternary_programs = [r[0] for r in results]
    gates_programs = [r[1] for r in results]
    inverted_masks = [r[2] for r in results]
    for box in range(8):
        print(
            f"S{box + 1}: {count(ternary_programs[box])} ternary, "
            f"{count(gates_programs[box])} two-input",
            file=sys.stderr,
        )
    with open(out_path, "w") as f:
        f.write(render(ternary_programs, gates_programs, inverted_masks))
    print(
        f"total: {sum(map(count, ternary_programs))} ternary, "
        f"{sum(map(count, gates_programs))} two-input ({time.time() - started:.0f} s)",
        file=sys.stderr,
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
