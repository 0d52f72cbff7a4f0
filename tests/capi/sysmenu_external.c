/* An external of the older kind, which drives its menus through the flat
   system-menu calls; it must load (every call resolves) and run. */
#include "kivo/kivo.h"

KIVO_EXPORT long sysmenu_external_run(void) {
    long checked = 7;
    sysmenu_setcmd(NULL, 1, 100);
    sysmenu_delete(NULL);
    sysmenu_deletemh(NULL);
    sysmenu_setmark(NULL, 1, 0x12);
    sysmenu_cmdid_settext(NULL, 100, "Item");
    sysmenu_cmdid_check(NULL, 100, 1);
    sysmenu_cmdid_getcheck(NULL, 100, &checked);
    sysmenu_cmdid_seticonindex(NULL, 100, 3);
    sysmenu_copyitems(NULL, NULL);
    return checked;
}
