// A small 6502 interpreter for running the boot loader in tests: the documented opcodes in
// binary mode, no cycle counting. Decimal mode is reported as an unsupported step. Reads and
// writes of the I/O page $C000-$C0FF go to `on_io`, as the soft switches of slot cards do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace prodisk::test {

// The caller fills `mem`, sets `pc` and calls step() until it has seen enough or gets false.
// step() handles the irregular opcodes one by one, then the branches, and passes the rest by bit
// pattern to alu, shift_group or index_group. Those work out the effective address, go through
// load and store, and move `pc` last. Flags are separate bools, packed into a byte only for PHP
// and PLP. Opcodes, operands, pointers and stack pulls are read straight from `mem`, so on_io sees
// data accesses only.
class Cpu6502 {
 public:
  std::array<uint8_t, 65536> mem{};
  uint16_t pc = 0;
  // `sp` is just the low byte of the stack address; the stack lies in page 1, from $01FF
  // downwards.
  uint8_t a = 0, x = 0, y = 0, sp = 0xFF;
  bool c = false, z = false, i = true, d = false, v = false, n = false;
  // Called for every byte the processor stores.
  std::function<void(uint16_t address)> on_write;
  // Called for every access to $C000-$C0FF (instead of memory); gives the byte read.
  std::function<uint8_t(uint16_t address)> on_io;

  // Executes one instruction; false when the opcode is not a documented one (or needs decimal
  // mode), with nothing changed.
  bool step() {
    uint8_t op = mem[pc];
    if (op == 0x00 || op == 0x40) return false;  // BRK, RTI: never expected here
    switch (op) {
      case 0x20: {  // JSR
        uint16_t target = word(pc + 1);
        // The address pushed is that of the last byte of the JSR, and RTS adds 1 to it. A JSR at
        // $0800 pushes $0802 and returns to $0803.
        push16(static_cast<uint16_t>(pc + 2));
        pc = target;
        return true;
      }
      case 0x60:
        pc = static_cast<uint16_t>(pull16() + 1);
        return true;  // RTS
      case 0x4C:
        pc = word(pc + 1);
        return true;  // JMP abs
      case 0x6C: {    // JMP (ind), with the page wrap of the original processor
        uint16_t ptr = word(pc + 1);
        // The high byte comes from the same page as the low byte: a pointer at $10FF takes it from
        // $1000, not $1100.
        uint16_t high = static_cast<uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0x00FF));
        pc = static_cast<uint16_t>(mem[ptr] | (mem[high] << 8));
        return true;
      }
      case 0x08:
        push(status());
        pc++;
        return true;  // PHP
      case 0x28:
        set_status(pull());
        pc++;
        return true;  // PLP
      case 0x48:
        push(a);
        pc++;
        return true;  // PHA
      case 0x68:
        a = nz(pull());
        pc++;
        return true;  // PLA
      case 0x88:
        // nz cuts the result to 8 bits, so 0 - 1 becomes $FF with the negative flag set.
        y = nz(y - 1);
        pc++;
        return true;  // DEY
      case 0xA8:
        y = nz(a);
        pc++;
        return true;  // TAY
      case 0xC8:
        y = nz(y + 1);
        pc++;
        return true;  // INY
      case 0xE8:
        x = nz(x + 1);
        pc++;
        return true;  // INX
      case 0xCA:
        x = nz(x - 1);
        pc++;
        return true;  // DEX
      case 0x98:
        a = nz(y);
        pc++;
        return true;  // TYA
      case 0x8A:
        a = nz(x);
        pc++;
        return true;  // TXA
      case 0xAA:
        x = nz(a);
        pc++;
        return true;  // TAX
      case 0x9A:
        // TXS is the one transfer here that leaves the flags alone, so it does not go through nz.
        sp = x;
        pc++;
        return true;  // TXS
      case 0xBA:
        x = nz(sp);
        pc++;
        return true;  // TSX
      case 0x18:
        c = false;
        pc++;
        return true;  // CLC
      case 0x38:
        c = true;
        pc++;
        return true;  // SEC
      case 0x58:
        i = false;
        pc++;
        return true;  // CLI
      case 0x78:
        i = true;
        pc++;
        return true;  // SEI
      case 0xB8:
        v = false;
        pc++;
        return true;  // CLV
      case 0xD8:
        d = false;
        pc++;
        return true;  // CLD
      case 0xF8:
        d = true;
        pc++;
        return true;  // SED
      case 0xEA:
        pc++;
        return true;  // NOP
      default:
        break;
    }
    // The top two bits choose the flag and bit 5 the value it must have. $D0 (BNE) gives 3, the
    // zero flag, with bit 5 clear, so it is taken when `z` is false.
    if ((op & 0x1F) == 0x10) {  // branches
      bool flag = false;
      switch (op >> 6) {
        case 0:
          flag = n;
          break;
        case 1:
          flag = v;
          break;
        case 2:
          flag = c;
          break;
        default:
          flag = z;
          break;
      }
      bool taken = flag == ((op & 0x20) != 0);
      // The offset is signed and counts from the next instruction: $FE at $0800 is -2 and leads
      // back to $0800.
      int8_t offset = static_cast<int8_t>(mem[static_cast<uint16_t>(pc + 1)]);
      pc = static_cast<uint16_t>(pc + 2 + (taken ? offset : 0));
      return true;
    }
    // The opcode splits into three bits of operation, three of addressing mode and two of group.
    // $A5 gives operation 5, mode 1, group 1: LDA from the zero page.
    int group = op & 0x03;
    int operation = op >> 5;
    int mode = (op >> 2) & 0x07;
    if (group == 1) return alu(operation, mode);
    if (group == 2) return shift_group(operation, mode);
    if (group == 0) return index_group(operation, mode);
    return false;
  }

 private:
  // The address of the second byte wraps from $FFFF to $0000, so the index stays inside `mem`.
  uint16_t word(uint16_t address) const {
    return static_cast<uint16_t>(mem[address] | (mem[static_cast<uint16_t>(address + 1)] << 8));
  }
  // A pointer in the zero page never leaves it: at $FF, the high byte comes from $00.
  uint16_t zp_word(uint8_t address) const {
    return static_cast<uint16_t>(mem[address] | (mem[static_cast<uint8_t>(address + 1)] << 8));
  }
  static bool is_io(uint16_t address) { return (address & 0xFF00) == 0xC000; }
  uint8_t load(uint16_t address) {
    if (is_io(address) && on_io) return on_io(address);
    return mem[address];
  }
  // For the I/O page the handler gets only the address: the value is dropped, memory stays as it
  // was and on_write is not called.
  void store(uint16_t address, uint8_t value) {
    if (is_io(address) && on_io) {
      on_io(address);
      return;
    }
    mem[address] = value;
    // Called after the byte is in place, so the callback can read the new value from `mem`. Stack
    // pushes arrive here too.
    if (on_write) on_write(address);
  }
  // `sp` points at the next free byte, so a push stores first and then moves down, while a pull
  // moves up first. As 8-bit arithmetic, both wrap within page 1.
  void push(uint8_t value) { store(static_cast<uint16_t>(0x100 + sp--), value); }
  uint8_t pull() { return mem[static_cast<uint16_t>(0x100 + ++sp)]; }
  // The high byte goes first so that the low byte ends at the lower address; pull16 takes them
  // back in reverse.
  void push16(uint16_t value) {
    push(static_cast<uint8_t>(value >> 8));
    push(static_cast<uint8_t>(value));
  }
  uint16_t pull16() {
    uint8_t low = pull();
    return static_cast<uint16_t>(low | (pull() << 8));
  }
  uint8_t status() const {
    // Bits 4 and 5 are set in the pushed byte, as PHP does; set_status ignores them.
    return static_cast<uint8_t>((n << 7) | (v << 6) | 0x30 | (d << 3) | (i << 2) | (z << 1) | c);
  }
  void set_status(uint8_t s) {
    n = s & 0x80;
    v = s & 0x40;
    d = s & 0x08;
    i = s & 0x04;
    z = s & 0x02;
    c = s & 0x01;
  }
  // Takes an int so that callers can pass sums and differences out of range. Carry is left alone,
  // so callers that need it set it themselves.
  uint8_t nz(int value) {
    uint8_t result = static_cast<uint8_t>(value);
    z = result == 0;
    n = (result & 0x80) != 0;
    return result;
  }
  void compare(uint8_t reg, uint8_t value) {
    // Carry means that no borrow was needed. Comparing $10 with $20 clears it, and the difference
    // $F0 sets the negative flag.
    c = reg >= value;
    nz(reg - value);
  }

  // Effective address for the usual addressing modes; `length` receives the instruction size.
  enum class Mode {
    kImmediate,
    kZeroPage,
    kZeroPageX,
    kZeroPageY,
    kAbsolute,
    kAbsoluteX,
    kAbsoluteY,
    kIndirectX,
    kIndirectY
  };
  // Changes neither `pc` nor the registers; the caller adds `length` afterwards. For immediate
  // mode the result is the address of the operand itself, so one load serves every mode.
  uint16_t address(Mode mode, int& length) const {
    uint8_t operand = mem[static_cast<uint16_t>(pc + 1)];
    switch (mode) {
      case Mode::kImmediate:
        length = 2;
        return static_cast<uint16_t>(pc + 1);
      case Mode::kZeroPage:
        length = 2;
        return operand;
      case Mode::kZeroPageX:
        length = 2;
        // The cast keeps the sum in the zero page: operand $FF with x = 2 gives $01.
        return static_cast<uint8_t>(operand + x);
      case Mode::kZeroPageY:
        length = 2;
        return static_cast<uint8_t>(operand + y);
      case Mode::kAbsolute:
        length = 3;
        return word(pc + 1);
      case Mode::kAbsoluteX:
        length = 3;
        return static_cast<uint16_t>(word(pc + 1) + x);
      case Mode::kAbsoluteY:
        length = 3;
        return static_cast<uint16_t>(word(pc + 1) + y);
      case Mode::kIndirectX:
        length = 2;
        // X is added before the pointer is fetched and picks one of several pointers; in the next
        // mode Y is added afterwards and moves within the data.
        return zp_word(static_cast<uint8_t>(operand + x));
      case Mode::kIndirectY:
        length = 2;
        return static_cast<uint16_t>(zp_word(operand) + y);
    }
    return 0;
  }

  bool alu(int operation, int mode_bits) {
    static constexpr Mode kModes[8] = {Mode::kIndirectX, Mode::kZeroPage,  Mode::kImmediate,
                                       Mode::kAbsolute,  Mode::kIndirectY, Mode::kZeroPageX,
                                       Mode::kAbsoluteY, Mode::kAbsoluteX};
    Mode mode = kModes[mode_bits];
    // Both refusals come before any load or store, so a false result leaves the state and the I/O
    // handler untouched.
    if (operation == 4 && mode == Mode::kImmediate) return false;  // no STA #
    if ((operation == 3 || operation == 7) && d) return false;     // decimal mode
    int length = 0;
    uint16_t ea = address(mode, length);
    // A store must not read its target first: in the I/O page that would call on_io a second time.
    uint8_t value = operation == 4 ? 0 : load(ea);
    switch (operation) {
      case 0:
        a = nz(a | value);
        break;
      case 1:
        a = nz(a & value);
        break;
      case 2:
        a = nz(a ^ value);
        break;
      case 3:
      case 7: {
        // Subtraction is addition of the complement, with carry meaning no borrow. 5 - 3 with
        // carry set is 5 + $FC + 1 = $102: result 2, carry set.
        if (operation == 7) value = static_cast<uint8_t>(~value);
        int sum = a + value + (c ? 1 : 0);
        // Overflow means that both operands have the same sign and the sum another: $50 + $50 =
        // $A0 sets it. It needs the old `a`, so it comes before the result is stored.
        v = (~(a ^ value) & (a ^ sum) & 0x80) != 0;
        c = sum > 0xFF;
        a = nz(sum);
        break;
      }
      case 4:
        store(ea, a);
        break;
      case 5:
        a = nz(value);
        break;
      case 6:
        compare(a, value);
        break;
    }
    pc = static_cast<uint16_t>(pc + length);
    return true;
  }

  // Operations 0 to 3 are the shifts and rotates, 4 is STX, 5 LDX, 6 DEC and 7 INC.
  bool shift_group(int operation, int mode_bits) {
    bool x_register = operation == 4 || operation == 5;  // STX, LDX index with Y
    Mode mode;
    switch (mode_bits) {
      case 0:
        if (operation != 5) return false;
        mode = Mode::kImmediate;
        break;
      case 1:
        mode = Mode::kZeroPage;
        break;
      case 2: {  // accumulator forms and the transfers above
        // Operations 4 to 7 in this column are TXA, TAX, DEX and NOP, which step() has already
        // handled.
        if (operation > 3) return false;
        a = nz(shift(operation, a));
        pc++;
        return true;
      }
      case 3:
        mode = Mode::kAbsolute;
        break;
      case 5:
        mode = x_register ? Mode::kZeroPageY : Mode::kZeroPageX;
        break;
      case 7:
        if (operation == 4) return false;
        mode = x_register ? Mode::kAbsoluteY : Mode::kAbsoluteX;
        break;
      default:
        return false;
    }
    int length = 0;
    uint16_t ea = address(mode, length);
    switch (operation) {
      case 4:
        store(ea, x);
        break;
      case 5:
        x = nz(load(ea));
        break;
      case 6:
        // Reads and then writes the same address, so in the I/O page on_io is called twice.
        store(ea, nz(load(ea) - 1));
        break;
      case 7:
        store(ea, nz(load(ea) + 1));
        break;
      default:
        store(ea, nz(shift(operation, load(ea))));
        break;
    }
    pc = static_cast<uint16_t>(pc + length);
    return true;
  }

  uint8_t shift(int operation, uint8_t value) {
    // Saved first because each case overwrites `c`, while the rotates still need the old carry.
    // ROR of $01 with carry set gives $80 and sets carry again.
    bool carry_in = c;
    switch (operation) {
      case 0:
        c = value & 0x80;
        return static_cast<uint8_t>(value << 1);  // ASL
      case 1:
        c = value & 0x80;
        return static_cast<uint8_t>((value << 1) | carry_in);  // ROL
      case 2:
        c = value & 0x01;
        return static_cast<uint8_t>(value >> 1);  // LSR
      default:
        c = value & 0x01;
        return static_cast<uint8_t>((value >> 1) | (carry_in << 7));  // ROR
    }
  }

  // BIT, STY, LDY, CPY and CPX, each with only the few modes it has. Other combinations are
  // refused before anything is read.
  bool index_group(int operation, int mode_bits) {
    Mode mode;
    switch (mode_bits) {
      case 0:
        if (operation < 5) return false;
        mode = Mode::kImmediate;
        break;
      case 1:
        mode = Mode::kZeroPage;
        break;
      case 3:
        mode = Mode::kAbsolute;
        break;
      case 5:
        if (operation != 4 && operation != 5) return false;
        mode = Mode::kZeroPageX;
        break;
      case 7:
        if (operation != 5) return false;
        mode = Mode::kAbsoluteX;
        break;
      default:
        return false;
    }
    if (operation == 0 || operation == 2 || operation == 3) return false;  // handled above or none
    int length = 0;
    uint16_t ea = address(mode, length);
    uint8_t value = operation == 4 ? 0 : load(ea);
    switch (operation) {
      case 1:  // BIT
        // Only the zero flag depends on `a`. Negative and overflow are bits 7 and 6 of the value
        // as read, and `a` itself is kept.
        z = (a & value) == 0;
        n = value & 0x80;
        v = value & 0x40;
        break;
      case 4:
        store(ea, y);
        break;
      case 5:
        y = nz(value);
        break;
      case 6:
        compare(y, value);
        break;
      case 7:
        compare(x, value);
        break;
    }
    pc = static_cast<uint16_t>(pc + length);
    return true;
  }
};

}  // namespace prodisk::test
