// The internal forms representation (IFR): the opcodes of a forms package.
// An opcode is a two-byte header (opcode number, 7-bit length of the whole
// opcode, scope bit) and a body; an opcode with the scope bit opens a scope
// that an END opcode closes. Every structure is packed.
#pragma once

#include <Uefi/UefiHii.h>

#pragma pack(push, 1)

//
// Values that questions hold.
//
typedef struct {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
} EFI_HII_TIME;

// Four bytes, and not a prefix of EFI_TIME to rely on: hours and the rest are held apart in
// EFI_HII_TIME.
typedef struct {
  UINT16 Year;
  UINT8  Month;
  UINT8  Day;
} EFI_HII_DATE;

// The value of a reference question: where to go. At 2 + 2 + 16 + 2 = 22 bytes it is the largest
// member of the value union below and sets its size.
typedef struct {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID     FormId;
  EFI_GUID        FormSetGuid;
  EFI_STRING_ID   DevicePath;
} EFI_HII_REF;

// An opcode stores only the bytes its type needs, not the whole union. Step through a package by
// the opcode's Length, never by sizeof, and read only the member that the type code selects.
typedef union {
  UINT8         u8;
  UINT16        u16;
  UINT32        u32;
  UINT64        u64;
  BOOLEAN       b;
  EFI_HII_TIME  time;
  EFI_HII_DATE  date;
  EFI_STRING_ID string;
  EFI_HII_REF   ref;
  // UINT8 buffer[] for EFI_IFR_TYPE_BUFFER.
} EFI_IFR_TYPE_VALUE;

// The four numeric codes match EFI_IFR_NUMERIC_SIZE_1 to _8 further down, and 1 << code gives the
// width in bytes: code 2 is 4 bytes.
#define EFI_IFR_TYPE_NUM_SIZE_8  0x00
#define EFI_IFR_TYPE_NUM_SIZE_16 0x01
#define EFI_IFR_TYPE_NUM_SIZE_32 0x02
#define EFI_IFR_TYPE_NUM_SIZE_64 0x03
#define EFI_IFR_TYPE_BOOLEAN     0x04
#define EFI_IFR_TYPE_TIME        0x05
#define EFI_IFR_TYPE_DATE        0x06
#define EFI_IFR_TYPE_STRING      0x07
#define EFI_IFR_TYPE_OTHER       0x08
#define EFI_IFR_TYPE_UNDEFINED   0x09
#define EFI_IFR_TYPE_ACTION      0x0A
#define EFI_IFR_TYPE_BUFFER      0x0B
#define EFI_IFR_TYPE_REF         0x0C

//
// Opcode numbers.
//
#define EFI_IFR_FORM_OP                0x01
#define EFI_IFR_SUBTITLE_OP            0x02
#define EFI_IFR_TEXT_OP                0x03
#define EFI_IFR_IMAGE_OP               0x04
#define EFI_IFR_ONE_OF_OP              0x05
#define EFI_IFR_CHECKBOX_OP            0x06
#define EFI_IFR_NUMERIC_OP             0x07
#define EFI_IFR_PASSWORD_OP            0x08
#define EFI_IFR_ONE_OF_OPTION_OP       0x09
#define EFI_IFR_SUPPRESS_IF_OP         0x0A
#define EFI_IFR_LOCKED_OP              0x0B
#define EFI_IFR_ACTION_OP              0x0C
#define EFI_IFR_RESET_BUTTON_OP        0x0D
#define EFI_IFR_FORM_SET_OP            0x0E
#define EFI_IFR_REF_OP                 0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP        0x10
#define EFI_IFR_INCONSISTENT_IF_OP     0x11
#define EFI_IFR_EQ_ID_VAL_OP           0x12
#define EFI_IFR_EQ_ID_ID_OP            0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP      0x14
#define EFI_IFR_AND_OP                 0x15
#define EFI_IFR_OR_OP                  0x16
#define EFI_IFR_NOT_OP                 0x17
#define EFI_IFR_RULE_OP                0x18
#define EFI_IFR_GRAY_OUT_IF_OP         0x19
#define EFI_IFR_DATE_OP                0x1A
#define EFI_IFR_TIME_OP                0x1B
#define EFI_IFR_STRING_OP              0x1C
#define EFI_IFR_REFRESH_OP             0x1D
#define EFI_IFR_DISABLE_IF_OP          0x1E
#define EFI_IFR_ANIMATION_OP           0x1F
#define EFI_IFR_TO_LOWER_OP            0x20
#define EFI_IFR_TO_UPPER_OP            0x21
#define EFI_IFR_MAP_OP                 0x22
#define EFI_IFR_ORDERED_LIST_OP        0x23
#define EFI_IFR_VARSTORE_OP            0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP 0x25
#define EFI_IFR_VARSTORE_EFI_OP        0x26
#define EFI_IFR_VARSTORE_DEVICE_OP     0x27
#define EFI_IFR_VERSION_OP             0x28
#define EFI_IFR_END_OP                 0x29
#define EFI_IFR_MATCH_OP               0x2A
#define EFI_IFR_GET_OP                 0x2B
#define EFI_IFR_SET_OP                 0x2C
#define EFI_IFR_READ_OP                0x2D
#define EFI_IFR_WRITE_OP               0x2E
#define EFI_IFR_EQUAL_OP               0x2F
#define EFI_IFR_NOT_EQUAL_OP           0x30
#define EFI_IFR_GREATER_THAN_OP        0x31
#define EFI_IFR_GREATER_EQUAL_OP       0x32
#define EFI_IFR_LESS_THAN_OP           0x33
#define EFI_IFR_LESS_EQUAL_OP          0x34
#define EFI_IFR_BITWISE_AND_OP         0x35
#define EFI_IFR_BITWISE_OR_OP          0x36
#define EFI_IFR_BITWISE_NOT_OP         0x37
#define EFI_IFR_SHIFT_LEFT_OP          0x38
#define EFI_IFR_SHIFT_RIGHT_OP         0x39
#define EFI_IFR_ADD_OP                 0x3A
#define EFI_IFR_SUBTRACT_OP            0x3B
#define EFI_IFR_MULTIPLY_OP            0x3C
#define EFI_IFR_DIVIDE_OP              0x3D
#define EFI_IFR_MODULO_OP              0x3E
#define EFI_IFR_RULE_REF_OP            0x3F
#define EFI_IFR_QUESTION_REF1_OP       0x40
#define EFI_IFR_QUESTION_REF2_OP       0x41
#define EFI_IFR_UINT8_OP               0x42
#define EFI_IFR_UINT16_OP              0x43
#define EFI_IFR_UINT32_OP              0x44
#define EFI_IFR_UINT64_OP              0x45
#define EFI_IFR_TRUE_OP                0x46
#define EFI_IFR_FALSE_OP               0x47
#define EFI_IFR_TO_UINT_OP             0x48
#define EFI_IFR_TO_STRING_OP           0x49
#define EFI_IFR_TO_BOOLEAN_OP          0x4A
#define EFI_IFR_MID_OP                 0x4B
#define EFI_IFR_FIND_OP                0x4C
#define EFI_IFR_TOKEN_OP               0x4D
#define EFI_IFR_STRING_REF1_OP         0x4E
#define EFI_IFR_STRING_REF2_OP         0x4F
#define EFI_IFR_CONDITIONAL_OP         0x50
#define EFI_IFR_QUESTION_REF3_OP       0x51
#define EFI_IFR_ZERO_OP                0x52
#define EFI_IFR_ONE_OP                 0x53
#define EFI_IFR_ONES_OP                0x54
#define EFI_IFR_UNDEFINED_OP           0x55
#define EFI_IFR_LENGTH_OP              0x56
#define EFI_IFR_DUP_OP                 0x57
#define EFI_IFR_THIS_OP                0x58
#define EFI_IFR_SPAN_OP                0x59
#define EFI_IFR_VALUE_OP               0x5A
#define EFI_IFR_DEFAULT_OP             0x5B
#define EFI_IFR_DEFAULTSTORE_OP        0x5C
#define EFI_IFR_FORM_MAP_OP            0x5D
#define EFI_IFR_CATENATE_OP            0x5E
#define EFI_IFR_GUID_OP                0x5F
#define EFI_IFR_SECURITY_OP            0x60
#define EFI_IFR_MODAL_TAG_OP           0x61
#define EFI_IFR_REFRESH_ID_OP          0x62
#define EFI_IFR_WARNING_IF_OP          0x63
#define EFI_IFR_MATCH2_OP              0x64

//
// Headers.
//
typedef struct {
  // Selects the structure to read the opcode as, though some numbers have several layouts that
  // differ only in Length.
  UINT8 OpCode;
  // Seven bits limit an opcode to 127 bytes, trailing names and data included. A parser adds
  // Length to reach the next opcode, so a value below 2 must be refused: 0 would loop forever.
  UINT8 Length : 7;  // the whole opcode, this header included
  // Shares a byte with Length and is its top bit in the IFR encoding: a suppress-if that opens a
  // scope is 0x0A 0x82, its END 0x29 0x02.
  UINT8 Scope : 1;
} EFI_IFR_OP_HEADER;

// Both fields are ids into the string package of the same package list, not text.
typedef struct {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
} EFI_IFR_STATEMENT_HEADER;

// Common start of every question, 4 + 2 + 2 + 2 + 1 = 11 bytes. Expressions refer to the question
// by QuestionId, so ids must be unique in the form set; 0 is reserved.
typedef struct {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID          QuestionId;
  // Names a variable store declared earlier in the form set; 0 means the question has no storage.
  EFI_VARSTORE_ID          VarStoreId;
  // The kind of store that VarStoreId names decides which member holds; nothing in the question
  // itself tells. Both are two bytes, so the header size does not depend on the choice.
  union {
    EFI_STRING_ID VarName;    // name/value stores
    // Byte offset into the store. The offset plus the width of the value must stay within the
    // store's Size.
    UINT16        VarOffset;  // buffer stores
  } VarStoreInfo;
  UINT8 Flags;
} EFI_IFR_QUESTION_HEADER;

// Question flags.
#define EFI_IFR_FLAG_READ_ONLY          0x01
#define EFI_IFR_FLAG_CALLBACK           0x04
#define EFI_IFR_FLAG_RESET_REQUIRED     0x10
#define EFI_IFR_FLAG_REST_STYLE         0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED 0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY       0x80

//
// Form sets, forms and variable stores.
//
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID          Guid;
  EFI_STRING_ID     FormSetTitle;
  EFI_STRING_ID     Help;
  // Each class GUID adds 16 bytes to the 23 here: a count of 1 gives Length 39, and the largest
  // count, 3, gives 71.
  UINT8             Flags;  // bits 0-1: how many class GUIDs follow
  // EFI_GUID ClassGuid[] follow.
} EFI_IFR_FORM_SET;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID       FormId;
  EFI_STRING_ID     FormTitle;
} EFI_IFR_FORM;

typedef struct {
  EFI_STRING_ID MethodTitle;
  EFI_GUID      MethodIdentifier;
} EFI_IFR_FORM_MAP_METHOD;

// No count is stored; it follows from the length as (Length - 4) / 18. A Length of 40 means two
// methods.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID       FormId;
  // EFI_IFR_FORM_MAP_METHOD Methods[] follow.
} EFI_IFR_FORM_MAP;

// The name is part of the opcode, and sizeof already counts one byte of it. Length is 22 plus the
// name with its terminator: "Setup" gives 22 + 6 = 28.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID          Guid;
  EFI_VARSTORE_ID   VarStoreId;
  UINT16            Size;
  UINT8             Name[1];  // terminated ASCII
} EFI_IFR_VARSTORE;

// VarStoreId comes before Guid here, the reverse of EFI_IFR_VARSTORE, so the two cannot be read
// through one another. Name starts at offset 26.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID   VarStoreId;
  EFI_GUID          Guid;
  UINT32            Attributes;
  UINT16            Size;
  UINT8             Name[1];
} EFI_IFR_VARSTORE_EFI;

// Has no size or name of its own: each question in such a store gives its key through VarName.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID   VarStoreId;
  EFI_GUID          Guid;
} EFI_IFR_VARSTORE_NAME_VALUE;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID     DevicePath;
} EFI_IFR_VARSTORE_DEVICE;

// Declares a set of defaults. DefaultId is what EFI_IFR_DEFAULT and EFI_IFR_RESET_BUTTON refer to,
// so it must match theirs.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID     DefaultName;
  UINT16            DefaultId;
} EFI_IFR_DEFAULTSTORE;

#define EFI_HII_DEFAULT_CLASS_STANDARD      0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING 0x0001
#define EFI_HII_DEFAULT_CLASS_SAFE          0x0002

//
// Statements.
//
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8                    Flags;
} EFI_IFR_SUBTITLE;

#define EFI_IFR_FLAGS_HORIZONTAL 0x01

typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID            TextTwo;
} EFI_IFR_TEXT;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IMAGE_ID      Id;
} EFI_IFR_IMAGE;

// These opcodes are a bare header, and only OpCode tells them apart. The conditional ones take
// their condition from the expression inside their scope, ahead of the statements they govern.
// AND, OR and NOT work in postfix order on values that earlier opcodes pushed.
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_END, EFI_IFR_SUPPRESS_IF, EFI_IFR_GRAY_OUT_IF, EFI_IFR_DISABLE_IF, EFI_IFR_LOCKED,
    EFI_IFR_TRUE, EFI_IFR_FALSE, EFI_IFR_NOT, EFI_IFR_AND, EFI_IFR_OR, EFI_IFR_MODAL_TAG;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Zero means no automatic refresh.
  UINT8             RefreshInterval;  // seconds
} EFI_IFR_REFRESH;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID          RefreshEventGroupId;
} EFI_IFR_REFRESH_ID;

// The expression in the opcode's scope is the test; Error is the message shown when it evaluates
// to TRUE.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID     Error;
} EFI_IFR_INCONSISTENT_IF, EFI_IFR_NO_SUBMIT_IF;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID     Warning;
  // Seconds the message stays up; 0 keeps it until the user acknowledges it.
  UINT8             TimeOut;
} EFI_IFR_WARNING_IF;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID          Permissions;
} EFI_IFR_SECURITY;

// The payload is Length - 18 bytes, at most 109, and its meaning depends on Guid. A reader that
// does not know the GUID can still skip the opcode by its Length.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID          Guid;
  // Vendor data follow.
} EFI_IFR_GUID;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16            Major;
  UINT16            Minor;
} EFI_IFR_VERSION;

//
// Questions.
//
typedef struct {
  // Names no fixed target: the destination is the question's own value, an EFI_HII_REF.
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
} EFI_IFR_REF5;

// The reference layouts share EFI_IFR_REF_OP, so a parser must go by Length: 13 for REF5, 15 here,
// then 17, 33 and 35 for REF2 to REF4. Each longer one keeps the earlier fields at the same
// offsets, so check Length before touching a later field.
typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID             FormId;
} EFI_IFR_REF;

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID             FormId;
  EFI_QUESTION_ID         QuestionId;
} EFI_IFR_REF2;

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID             FormId;
  EFI_QUESTION_ID         QuestionId;
  EFI_GUID                FormSetId;
} EFI_IFR_REF3;

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID             FormId;
  EFI_QUESTION_ID         QuestionId;
  EFI_GUID                FormSetId;
  EFI_STRING_ID           DevicePath;
} EFI_IFR_REF4;

// The short form of EFI_IFR_ACTION under the same opcode number: Length 13 has no QuestionConfig,
// Length 15 has one.
typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
} EFI_IFR_ACTION_1;

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_STRING_ID           QuestionConfig;
} EFI_IFR_ACTION;

// Built on a statement header, not a question header, so it has no question id and no storage.
typedef struct {
  EFI_IFR_OP_HEADER        Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_DEFAULT_ID           DefaultId;
} EFI_IFR_RESET_BUTTON;

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Separate from Question.Flags: this byte holds the checkbox defaults, that one the general
  // question flags.
  UINT8                   Flags;
} EFI_IFR_CHECKBOX;

#define EFI_IFR_CHECKBOX_DEFAULT     0x01
#define EFI_IFR_CHECKBOX_DEFAULT_MFG 0x02

// The minimum, maximum and step of a numeric or one-of question, in the
// question's size.
typedef union {
  struct {
    UINT8 MinValue;
    UINT8 MaxValue;
    // A step of 0 means the user types the value instead of stepping through the range.
    UINT8 Step;
  } u8;
  struct {
    UINT16 MinValue;
    UINT16 MaxValue;
    UINT16 Step;
  } u16;
  struct {
    UINT32 MinValue;
    UINT32 MaxValue;
    UINT32 Step;
  } u32;
  struct {
    UINT64 MinValue;
    UINT64 MaxValue;
    UINT64 Step;
  } u64;
} MINMAXSTEP_DATA;

// Only the member chosen by the size bits of Flags is stored. Length is 14 + 3 * width: 17, 20, 26
// or 38 bytes for widths 1, 2, 4 and 8. Reading through the wrong member mixes up minimum, maximum
// and step.
typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8                   Flags;
  MINMAXSTEP_DATA         data;
} EFI_IFR_NUMERIC, EFI_IFR_ONE_OF;

// The size code in bits 0-1 of a numeric or one-of question's flags.
#define EFI_IFR_NUMERIC_SIZE   0x03
#define EFI_IFR_NUMERIC_SIZE_1 0x00
#define EFI_IFR_NUMERIC_SIZE_2 0x01
#define EFI_IFR_NUMERIC_SIZE_4 0x02
#define EFI_IFR_NUMERIC_SIZE_8 0x03
// Mask for bits 4-5 of the same byte as the size. Flags 0x21 is thus a two-byte value (0x21 & 0x03
// = 1) shown as unsigned hexadecimal (0x21 & 0x30 = 0x20).
#define EFI_IFR_DISPLAY        0x30
#define EFI_IFR_DISPLAY_INT_DEC  0x00
#define EFI_IFR_DISPLAY_UINT_DEC 0x10
#define EFI_IFR_DISPLAY_UINT_HEX 0x20

// Value is cut to the width that Type implies. A 16-bit option has Length 6 + 2 = 8, although
// sizeof is 28, so copying the whole structure would run into the following opcodes.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  EFI_STRING_ID      Option;
  UINT8              Flags;
  UINT8              Type;
  EFI_IFR_TYPE_VALUE Value;
} EFI_IFR_ONE_OF_OPTION;

#define EFI_IFR_OPTION_DEFAULT     0x10
#define EFI_IFR_OPTION_DEFAULT_MFG 0x20

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Sizes count characters, not bytes, and one byte limits them to 255; the password question
  // below uses 16 bits.
  UINT8                   MinSize;
  UINT8                   MaxSize;
  UINT8                   Flags;
} EFI_IFR_STRING;

#define EFI_IFR_STRING_MULTI_LINE 0x01

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT16                  MinSize;
  UINT16                  MaxSize;
} EFI_IFR_PASSWORD;

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Most entries the list can hold. The store needs room for this many values of the options'
  // width.
  UINT8                   MaxContainers;
  UINT8                   Flags;
} EFI_IFR_ORDERED_LIST;

#define EFI_IFR_UNIQUE_SET  0x01
#define EFI_IFR_NO_EMPTY_SET 0x02

typedef struct {
  EFI_IFR_OP_HEADER       Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8                   Flags;
} EFI_IFR_DATE, EFI_IFR_TIME;

#define EFI_QF_DATE_YEAR_SUPPRESS  0x01
#define EFI_QF_DATE_MONTH_SUPPRESS 0x02
#define EFI_QF_DATE_DAY_SUPPRESS   0x04
// Mask for where the value lives: in the question's variable store, in the system clock or in the
// wakeup time. The time flags below use the same bit positions.
#define EFI_QF_DATE_STORAGE        0x30
#define QF_DATE_STORAGE_NORMAL     0x00
#define QF_DATE_STORAGE_TIME       0x10
#define QF_DATE_STORAGE_WAKEUP     0x20
#define QF_TIME_HOUR_SUPPRESS      0x01
#define QF_TIME_MINUTE_SUPPRESS    0x02
#define QF_TIME_SECOND_SUPPRESS    0x04
#define QF_TIME_STORAGE            0x30
#define QF_TIME_STORAGE_NORMAL     0x00
#define QF_TIME_STORAGE_TIME       0x10
#define QF_TIME_STORAGE_WAKEUP     0x20

// Value starts at offset 5 and is cut to the width of Type, so a boolean default has Length 6.
typedef struct {
  EFI_IFR_OP_HEADER  Header;
  UINT16             DefaultId;
  UINT8              Type;
  EFI_IFR_TYPE_VALUE Value;
} EFI_IFR_DEFAULT;

// Same opcode number as EFI_IFR_DEFAULT but ends after Type, at Length 5. Reading Value from it
// would take bytes of the next opcode.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16            DefaultId;
  UINT8             Type;
} EFI_IFR_DEFAULT_2;  // the value comes from the expression in its scope

typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_VALUE;

//
// Expressions.
//
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID   QuestionId;
  // Sixteen bits only. Comparing with a wider constant takes a question reference, a UINT32 or
  // UINT64 constant and EFI_IFR_EQUAL_OP.
  UINT16            Value;
} EFI_IFR_EQ_ID_VAL;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID   QuestionId1;
  EFI_QUESTION_ID   QuestionId2;
} EFI_IFR_EQ_ID_ID;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID   QuestionId;
  // Number of values, not bytes. Length is 6 + 2 * ListLength, so three values give 12, and the
  // 127-byte limit allows at most 60.
  UINT16            ListLength;
  UINT16            ValueList[1];
} EFI_IFR_EQ_ID_VAL_LIST;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID   QuestionId;
} EFI_IFR_QUESTION_REF1;

// Pushes a constant for a later operator to use. The UINT8 to UINT64 forms have separate opcode
// numbers, so here the number alone fixes the width.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT8             Value;
} EFI_IFR_UINT8;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16            Value;
} EFI_IFR_UINT16;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT32            Value;
} EFI_IFR_UINT32;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT64            Value;
} EFI_IFR_UINT64;

// Pushes the text that StringId names, not the id as a number.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID     StringId;
} EFI_IFR_STRING_REF1;

#pragma pack(pop)

// These checks guard the packing and the bit-field layout. Where an opcode ends in a union or a
// one-element array, they fix the size of the C structure, not the Length found in a package.
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2, "IFR opcode header");
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11, "IFR question header");
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22, "IFR value union");
static_assert(sizeof(EFI_IFR_FORM_SET) == 23, "form set opcode");
static_assert(sizeof(EFI_IFR_FORM) == 6, "form opcode");
static_assert(sizeof(EFI_IFR_SUBTITLE) == 7, "subtitle opcode");
static_assert(sizeof(EFI_IFR_REF) == 15 && sizeof(EFI_IFR_REF2) == 17 && sizeof(EFI_IFR_REF3) == 33 &&
                  sizeof(EFI_IFR_REF4) == 35,
              "reference opcodes");
static_assert(sizeof(EFI_IFR_ACTION) == 15, "action opcode");
static_assert(sizeof(EFI_IFR_CHECKBOX) == 14, "checkbox opcode");
// 2 + 11 + 1 = 14 fixed bytes, then three UINT64 values; narrower questions are shorter in the
// stream.
static_assert(sizeof(EFI_IFR_ONE_OF) == 14 + 3 * 8, "one-of opcode at its largest");
static_assert(OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value) == 6, "one-of option opcode");
static_assert(sizeof(EFI_IFR_GUID) == 18, "GUID opcode");
// Both sizes include one byte of Name, so an empty name, with just its terminator, gives exactly
// these lengths.
static_assert(sizeof(EFI_IFR_VARSTORE) == 23 && sizeof(EFI_IFR_VARSTORE_EFI) == 27, "variable stores");
static_assert(sizeof(EFI_IFR_STRING) == 16 && sizeof(EFI_IFR_PASSWORD) == 17, "string questions");
