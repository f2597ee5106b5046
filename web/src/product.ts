// Filled in from product.json by the page build.
export const productName: string = __PRODUCT_NAME__;
export const productVersion: string = __PRODUCT_VERSION__;
/** The commit the page was built from: 12 lower-case hexadecimal digits. */
export const productBuildId: string = __BUILD_ID__;
