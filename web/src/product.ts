// Filled in from product.json by the page build.
export const productName: string = __PRODUCT_NAME__;
export const productVersion: string = __PRODUCT_VERSION__;
