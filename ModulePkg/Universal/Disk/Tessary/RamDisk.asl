/*
 * The definition blocks that Tessary installs with the first NFIT it makes:
 * the NVDIMM root device, under which the operating system finds the RAM
 * disks the NFIT describes.
 */
DefinitionBlock ("RamDisk.aml", "SSDT", 2, "VORAN ", "RamDisk ", 0x1000)
{
  Scope (\_SB)
  {
    Device (NVDR)
    {
      Name (_HID, "ACPI0012")
      Method (_STA, 0, NotSerialized)
      {
        Return (0x0F)
      }
    }
  }
}
